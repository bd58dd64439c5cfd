#pragma once

#include "models/notification/notification_type.h"
#include "utils/date_time.h"

#include <QString>

namespace korvena {

// One in-app notification.
struct NotificationModel
{
    // The creation time in milliseconds since the epoch, in decimal; a notification made in the same
    // millisecond as an earlier one gets a "-n" suffix, so that ids never repeat.
    QString id;
    NotificationType type = NotificationType::readyToSign;
    QString message;
    DateTime timestamp;    // local
    bool persistent = true;

    // A new notification stamped with the current time and a fresh id.
    [[nodiscard]] static NotificationModel create(NotificationType type, QString message, bool persistent = true);

    [[nodiscard]] std::string_view icon() const { return NotificationTypeExtension::icon(type); }
    [[nodiscard]] std::uint32_t color() const { return NotificationTypeExtension::color(type); }
};

} // namespace korvena
