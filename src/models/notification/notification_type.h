#pragma once

#include "models/notification/notification_severity.h"

#include <cstdint>
#include <string_view>

namespace korvena {

enum class NotificationType {
    smartCardNotConfigured,
    enterPinRequired,
    readyToSign,
    smartCardMissing,
    auditTransferInProgress,
    firmwareUpdateInProgress,
    commandInProgress,
    timeForAudit,
    // Signed invoices cannot be written to the card folder; no invoice is signed meanwhile.
    storageNotAvailable,
    // The card's counter is ahead of every invoice stored or journaled: signings were lost.
    signingsNotStored,
};

namespace NotificationTypeExtension {
// Name of the type's icon in the standard Material icon set.
[[nodiscard]] std::string_view icon(NotificationType type);
[[nodiscard]] NotificationSeverity severity(NotificationType type);
// 0xAARRGGBB: the Material palette's shade 500 of red, orange, blue or green, by severity.
[[nodiscard]] std::uint32_t color(NotificationType type);
} // namespace NotificationTypeExtension

} // namespace korvena
