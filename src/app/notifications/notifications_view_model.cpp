/*
 * Turns the registered notification service's entries into lists, counts and titles for QML. No
 * list is kept: attach holds the service and relays its changed signal, and the getters read the
 * service anew when called. The clear methods only call the service, so the view learns of the
 * result through that same signal. With no service the lists are empty, the counts are 0 and the
 * clear methods do nothing.
 */
#include "app/notifications/notifications_view_model.h"

#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_registry_events.h"
#include "utils/date_time.h"

#include <QColor>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QVariantMap entry(const NotificationModel &notification)
{
    // The icon's length is passed explicitly, so its text need not end in a zero. name() gives
    // #rrggbb, which leaves out the alpha part.
    return {
        {u"id"_s, notification.id},
        {u"message"_s, notification.message},
        {u"icon"_s, QString::fromLatin1(notification.icon().data(), qsizetype(notification.icon().size()))},
        {u"color"_s, QColor::fromRgba(notification.color()).name()},
    };
}

} // namespace

NotificationsViewModel::NotificationsViewModel(QObject *parent) : QObject(parent)
{
    // The tab lives as long as the main screen: after a service restart it follows the new service.
    connect(&ServiceRegistryEvents::instance(), &ServiceRegistryEvents::rebuilt, this, &NotificationsViewModel::attach);
    attach();
}

NotificationsViewModel::~NotificationsViewModel() = default;

void NotificationsViewModel::attach()
{
    QObject::disconnect(m_connection);
    m_service.reset();
    if (serviceLocator().isRegistered<NotificationService>()) {
        // If get throws, the model stays without a service, just as if none were registered.
        try {
            m_service = serviceLocator().get<NotificationService>();
            m_connection = connect(m_service.get(), &NotificationService::changed, this, &NotificationsViewModel::changed);
        } catch (const std::exception &) {
            m_service.reset();
        }
    }
    // Sent in every case, since the lists may now come from another service or from none.
    Q_EMIT changed();
}

QVariantList NotificationsViewModel::activeNotifications() const
{
    QVariantList list;
    if (m_service) {
        for (const NotificationModel &notification : m_service->activeNotifications())
            list << entry(notification);
    }
    return list;
}

QVariantList NotificationsViewModel::history() const
{
    QVariantList list;
    if (!m_service)
        return list;
    QList<NotificationModel> entries = m_service->history();
    // Reversing a copy puts the newest first and leaves the service's own list in its order.
    std::reverse(entries.begin(), entries.end());
    // Read once, so that all rows are measured against the same moment.
    const DateTime now = DateTime::now();
    for (const NotificationModel &notification : entries) {
        QVariantMap item = entry(notification);
        item[u"timeAgo"_s] = timeAgo(notification.timestamp, now);
        list << item;
    }
    return list;
}

int NotificationsViewModel::activeCount() const
{
    return m_service ? int(m_service->activeNotifications().size()) : 0;
}

int NotificationsViewModel::historyCount() const
{
    return m_service ? int(m_service->history().size()) : 0;
}

QString NotificationsViewModel::activeTabTitle() const
{
    return u"Active ("_s + QString::number(activeCount()) + u")"_s;
}

QString NotificationsViewModel::historyTabTitle() const
{
    return u"History ("_s + QString::number(historyCount()) + u")"_s;
}

QString NotificationsViewModel::badgeText() const
{
    return badgeFor(activeCount());
}

void NotificationsViewModel::clearNonPersistent()
{
    if (m_service)
        m_service->dismissNonPersistent();
}

void NotificationsViewModel::clearAll()
{
    if (m_service)
        m_service->dismissAll();
}

void NotificationsViewModel::clearHistory()
{
    if (m_service)
        m_service->clearHistory();
}

QString NotificationsViewModel::timeAgo(const DateTime &timestamp, const DateTime &now)
{
    // Integer division drops the rest: 59 seconds give 0 minutes. A timestamp later than now gives
    // 0 or less and also reads "Just now".
    const std::int64_t minutes = (now.microsecondsSinceEpoch() - timestamp.microsecondsSinceEpoch()) / 60'000'000;
    if (minutes < 1)
        return u"Just now"_s;
    if (minutes < 60)
        return QString::number(minutes) + u" minutes ago"_s;
    const std::int64_t hours = minutes / 60;
    // 1439 minutes are 23 hours and stay in hours; 1440 are 24 hours, which give 1 day, and 47
    // hours still give 1.
    if (hours > 23)
        return QString::number(hours / 24) + u" days ago"_s;
    return QString::number(hours) + u" hours ago"_s;
}

QString NotificationsViewModel::badgeFor(int count)
{
    if (count <= 0)
        return {};
    return count > 9 ? u"9+"_s : QString::number(count);
}

} // namespace korvena
