import QtQuick
import QtQuick.Controls
import Korvena

// The content with the inset of the width class in a vertical scroll view; from 600 px the view
// is centred and at most maximumWidth wide.
Item {
    id: frame
    property int maximumWidth: 900
    default property alias content: column.data
    // The inset follows the window's width class, like the navigation.
    property real layoutWidth: Window.width > 0 ? Window.width : width
    readonly property int inset: Responsive.padding(layoutWidth)
    readonly property real contentWidth: flick.width - 2 * inset

    Flickable {
        id: flick
        objectName: "responsiveScroll"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: frame.layoutWidth < Responsive.railThreshold ? frame.width : Math.min(frame.width, frame.maximumWidth)
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * frame.inset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            objectName: "responsiveColumn"
            x: frame.inset
            y: frame.inset
            width: flick.width - 2 * frame.inset
            spacing: 16
        }
    }
}
