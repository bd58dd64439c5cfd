/*
 * Follows the desktop portal's colour-scheme setting over the session bus. The constructor
 * subscribes to changes and asks once for the present value; both answers pass through
 * setSchemeValue(), which strips the variant wrapping and signals only a real change. Without a
 * bus or a reply the scheme stays light.
 */
#include "theme/desktop_color_scheme.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearance = u"org.freedesktop.appearance"_s;
const QString colorScheme = u"color-scheme"_s;

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value still in its marshalled form is not seen by the loop above and has to be read out as
    // one more variant.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        QDBusVariant inner;
        value.value<QDBusArgument>() >> inner;
        value = inner.variant();
    }
    return value;
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read, so that a change between the two is not missed.
    bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << appearance << colorScheme;
    // Asynchronous, so start-up does not wait on the portal; after 2000 ms the call ends in an
    // error and isDark keeps its value.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            setSchemeValue(reply.value().variant());
        call->deleteLater();
    });
}

void DesktopColorScheme::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // The signal reports other settings as well.
    if (group == appearance && key == colorScheme)
        setSchemeValue(value.variant());
}

void DesktopColorScheme::setSchemeValue(const QVariant &value)
{
    // 1 asks for dark; 0 (no preference) and 2 (light) are light.
    const bool dark = unwrap(value).toUInt() == 1;
    if (dark == m_isDark)
        return;
    m_isDark = dark;
    Q_EMIT isDarkChanged();
}

} // namespace korvena
