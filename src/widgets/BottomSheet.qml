import QtQuick
import QtQuick.Controls
import Korvena

// A modal sheet from the bottom edge (showIndicatorBottomSheet): as tall as its content needs,
// at most 90 % of the window, top corners rounded, at most 640 wide and centred. Put a
// BottomSheetContent in it.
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
    readonly property real sheetWidth: parent ? Math.min(parent.width, 640) : 640
    default property alias content: holder.data

    // A bottom drawer dims only the strip it spans: it spans the whole width and draws its panel
    // centred, so the scrim covers the window on both sides of a narrow sheet.
    width: parent ? parent.width : 640
    x: 0
    height: Math.min(maximumHeight, holder.childrenRect.height)

    background: Item {
        Rectangle {
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.bottomMargin: -Theme.sheetRadius
            anchors.horizontalCenter: parent.horizontalCenter
            width: sheet.sheetWidth
            radius: Theme.sheetRadius
            color: Theme.surfaceContainerLow
        }
    }

    Item {
        id: holder
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: sheet.sheetWidth
    }
}
