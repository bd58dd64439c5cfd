#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// Whether the desktop asks for a dark interface, from its published colour-scheme setting
// (the desktop portal's "color-scheme"), kept up to date while the program runs. Light when the
// desktop publishes nothing.
class DesktopColorScheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)

public:
    explicit DesktopColorScheme(QObject *parent = nullptr);

    [[nodiscard]] bool isDark() const { return m_isDark; }

Q_SIGNALS:
    void isDarkChanged();

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void setSchemeValue(const QVariant &value);

    bool m_isDark = false;
};

} // namespace korvena
