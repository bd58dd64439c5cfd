import QtQuick
import Korvena

// Below 600 px the content unchanged; from 600 px centred and at most maximumWidth wide.
Item {
    id: frame
    property int maximumWidth: 900
    default property alias content: holder.data
    property real layoutWidth: Window.width > 0 ? Window.width : width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        objectName: "responsiveContentHolder"
        anchors.horizontalCenter: parent.horizontalCenter
        width: frame.layoutWidth < Responsive.railThreshold ? frame.width : Math.min(frame.width, frame.maximumWidth)
        height: parent.height
    }
}
