import QtQuick
import QtQuick.Controls
import Korvena

// A modal sheet from the bottom edge (showIndicatorBottomSheet): as tall as its content needs,
// at most 90 % of the window, top corners rounded. Put a BottomSheetContent in it.
Drawer {
    id: sheet
    objectName: "bottomSheet"
    edge: Qt.BottomEdge
    modal: true
    // The same scrim in both themes: Material 2 lightens the dark theme instead of dimming it.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    interactive: true
    dragMargin: 0
    readonly property real maximumHeight: (parent ? parent.height : 600) * 0.9
    default property alias content: holder.data

    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    height: Math.min(maximumHeight, holder.childrenRect.height)

    background: Item {
        Rectangle {
            anchors.fill: parent
            anchors.bottomMargin: -Theme.sheetRadius
            radius: Theme.sheetRadius
            color: Theme.surfaceContainerLow
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
