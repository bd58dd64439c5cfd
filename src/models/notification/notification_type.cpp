/*
 * Assigns each notification type an icon, a severity and a colour. Icon and severity are looked up
 * directly from the type, while the colour is derived from the severity, so types of equal
 * severity share a colour. The functions keep no state.
 */
#include "models/notification/notification_type.h"

namespace korvena::NotificationTypeExtension {

std::string_view icon(NotificationType type)
{
    // There is no default case, so compilers that check enum switches can warn when a new type is
    // left out.
    switch (type) {
    case NotificationType::smartCardNotConfigured:
        return "settings";
    case NotificationType::enterPinRequired:
        return "pin";
    case NotificationType::readyToSign:
        return "check_circle";
    case NotificationType::smartCardMissing:
        return "credit_card_off";
    case NotificationType::auditTransferInProgress:
        return "sync";
    case NotificationType::firmwareUpdateInProgress:
        return "system_update";
    case NotificationType::commandInProgress:
        return "hourglass_empty";
    case NotificationType::timeForAudit:
        return "schedule";
    case NotificationType::storageNotAvailable:
        return "sd_card_alert";
    case NotificationType::signingsNotStored:
        return "report";
    }
    // Fallback for a value outside the enumeration.
    return "info";
}

NotificationSeverity severity(NotificationType type)
{
    // Changing a type's group here also changes its colour, but not its icon.
    switch (type) {
    case NotificationType::smartCardNotConfigured:
    case NotificationType::enterPinRequired:
    case NotificationType::timeForAudit:
        return NotificationSeverity::warning;
    case NotificationType::readyToSign:
        return NotificationSeverity::success;
    case NotificationType::smartCardMissing:
    case NotificationType::storageNotAvailable:
    case NotificationType::signingsNotStored:
        return NotificationSeverity::critical;
    case NotificationType::auditTransferInProgress:
    case NotificationType::firmwareUpdateInProgress:
    case NotificationType::commandInProgress:
        return NotificationSeverity::info;
    }
    // An unlisted value counts as info, in line with the fallback icon above.
    return NotificationSeverity::info;
}

std::uint32_t color(NotificationType type)
{
    // For example timeForAudit is a warning and so gives 0xFFFF9800. The leading FF is the alpha
    // byte, fully opaque.
    switch (severity(type)) {
    case NotificationSeverity::critical:
        return 0xFFF44336;
    case NotificationSeverity::warning:
        return 0xFFFF9800;
    case NotificationSeverity::info:
        return 0xFF2196F3;
    case NotificationSeverity::success:
        return 0xFF4CAF50;
    }
    // Same blue as info, so an unlisted severity looks like an ordinary message.
    return 0xFF2196F3;
}

} // namespace korvena::NotificationTypeExtension
