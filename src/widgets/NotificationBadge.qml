import QtQuick
import Korvena

// The number of active notifications: none for 0, the number up to 9, "9+" above.
Badge {
    objectName: "notificationBadge"
    property int count: badgeModel.count
    NotificationBadgeModel { id: badgeModel }
    text: count <= 0 ? "" : (count > 9 ? "9+" : String(count))
}
