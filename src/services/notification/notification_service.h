#pragma once

#include "models/notification/notification_model.h"

#include <QList>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

namespace korvena {

// The active in-app notifications (one per status type) and their history. Listeners connect to
// changed(), which is emitted directly at the end of each operation that changed something.
class NotificationService : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxHistory = 100;
    static constexpr std::int64_t duplicateWindowMicroseconds = 5'000'000;

    // A value not given counts as neither true nor false.
    struct DeviceStatus
    {
        std::optional<bool> smartCardInserted;
        std::optional<bool> smartCardConfigured;
        std::optional<bool> pinEntered;
        std::optional<bool> readyToSign;
    };

    explicit NotificationService(QObject *parent = nullptr);
    ~NotificationService() override;

    void updateDeviceStatus(const DeviceStatus &status);
    void showStatusNotification(const QString &message, NotificationType type);
    void clearStatusNotification(NotificationType type);

    void dismissNotification(const QString &id);
    void dismissNonPersistent();
    void dismissAll();
    void clearHistory();
    void clearAll();
    void dispose();

    [[nodiscard]] QList<NotificationModel> activeNotifications() const { return m_active; }
    [[nodiscard]] QList<NotificationModel> history() const { return m_history; }

Q_SIGNALS:
    void changed();

private:
    void addNotification(const NotificationModel &notification);
    void notifyListeners();

    QList<NotificationModel> m_active;
    QList<NotificationModel> m_history;
    std::map<NotificationType, NotificationModel> m_statusNotifications;
    bool m_isDisposed = false;
};

} // namespace korvena
