#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace korvena {

class DateTime;
class NotificationService;

// The Notifications tab and its badge: the active notifications (oldest first) and the history
// (newest first, with its time line), read from the registry's NotificationService on every change.
// Texts are English in every language.
class NotificationsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList activeNotifications READ activeNotifications NOTIFY changed)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY changed)
    Q_PROPERTY(int historyCount READ historyCount NOTIFY changed)
    Q_PROPERTY(QString activeTabTitle READ activeTabTitle NOTIFY changed)
    Q_PROPERTY(QString historyTabTitle READ historyTabTitle NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)

public:
    explicit NotificationsViewModel(QObject *parent = nullptr);
    ~NotificationsViewModel() override;

    // Each entry: "message", "icon" (Material icon name), "color" (#rrggbb) and, in the history,
    // "timeAgo".
    [[nodiscard]] QVariantList activeNotifications() const;
    [[nodiscard]] QVariantList history() const;
    [[nodiscard]] int activeCount() const;
    [[nodiscard]] int historyCount() const;
    [[nodiscard]] QString activeTabTitle() const;
    [[nodiscard]] QString historyTabTitle() const;
    // "" for none, "1" to "9", then "9+".
    [[nodiscard]] QString badgeText() const;

    Q_INVOKABLE void clearNonPersistent();
    Q_INVOKABLE void clearAll();
    Q_INVOKABLE void clearHistory();
    // Follows the NotificationService registered now (a service restart makes a new one).
    Q_INVOKABLE void attach();

    // "Just now", "59 minutes ago", "23 hours ago", "1 days ago": truncated, never singular.
    [[nodiscard]] static QString timeAgo(const DateTime &timestamp, const DateTime &now);
    [[nodiscard]] static QString badgeFor(int count);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<NotificationService> m_service;
    QMetaObject::Connection m_connection;
};

} // namespace korvena
