import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The frame of every sheet: drag handle, header, divider, the children (scrolling once the
// sheet reaches its maximum height) and a full-width close button at the bottom.
Item {
    id: frame
    property Item header
    property string closeLabel: qsTr("Close")
    // The sheet's height limit; the children scroll beyond it.
    property real maximumHeight: 600
    default property alias children_: column.data
    signal closeRequested()

    readonly property real fixedHeight: handle.height + 20 + headerHolder.height + 1 + closeButton.implicitHeight + 24
    width: parent ? parent.width : 400
    implicitHeight: Math.min(maximumHeight, fixedHeight + scroll.contentHeight)
    height: implicitHeight

    onHeaderChanged: if (header) { header.parent = headerHolder; header.width = Qt.binding(() => headerHolder.width) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: handle
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            width: 32
            height: 4
            radius: 2
            color: Theme.outline
        }
        Item {
            id: headerHolder
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.preferredHeight: frame.header ? frame.header.implicitHeight + 8 : 0
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.outlineVariant
        }
        Flickable {
            id: scroll
            objectName: "sheetScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            contentWidth: width
            // The column sits below a top margin: count it, or the last pixels scroll.
            contentHeight: column.y + column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Sizes come in fractions of a pixel: a scroll bar only for more than one pixel of overflow.
            ScrollBar.vertical: ScrollBar { policy: scroll.contentHeight > scroll.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

            Column {
                id: column
                objectName: "sheetColumn"
                x: 24
                y: 8
                width: scroll.width - 48
                spacing: 4
                bottomPadding: 8
            }
        }
        AppButton {
            id: closeButton
            objectName: "sheetCloseButton"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 16
            text: frame.closeLabel
            onClicked: frame.closeRequested()
        }
    }
}
