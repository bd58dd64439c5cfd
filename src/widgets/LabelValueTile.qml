import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The icon and the label on the first line (with a copy button when copyable), the value,
// selectable, below. As a status tile (`isStatus`) the value and icon follow `condition`.
Column {
    id: tile
    property string icon: "info"
    property color iconColor: Theme.textOnSurfaceVariant
    property string label
    property string value
    property bool copyable: false
    // Status tile: a green check and trueText, or a red cross and falseText.
    property bool isStatus: false
    property bool condition: false
    property string trueText
    property string falseText
    property color valueColor: Theme.textOnSurface
    // The sheet the tile sits in, closed by a copy.
    property var sheet: null

    readonly property string shownValue: isStatus ? (condition ? trueText : falseText) : value
    readonly property string shownIcon: isStatus ? (condition ? "check_circle" : "cancel") : icon
    readonly property color shownIconColor: isStatus ? (condition ? Theme.successColor : Theme.cancelColor) : iconColor

    // Where the value starts: after the icon (18) and the gap (8). Info lines start there too.
    readonly property int valueInset: 26

    width: parent ? parent.width : implicitWidth
    spacing: 2
    topPadding: 6
    bottomPadding: 6

    function copy() {
        Clipboard.setText(value)
        if (sheet)
            sheet.close()
        Dialogs.showSnackBar(qsTr("Copied to clipboard"))
    }

    // The line is as tall as its label: the copy button overhangs it into the tile's padding, so
    // a row with the button is as tall as one without.
    Item {
        objectName: "tileLabelLine"
        width: parent.width
        height: labelText.implicitHeight
        Icon {
            id: labelIcon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: tile.shownIcon
            color: tile.shownIconColor
            size: 18
        }
        Label {
            id: labelText
            objectName: "tileLabel"
            anchors.left: labelIcon.right
            anchors.leftMargin: 8
            anchors.right: copyButton.visible ? copyButton.left : parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            color: Theme.textOnSurfaceVariant
            font.pixelSize: Theme.labelLarge
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
        ToolButton {
            id: copyButton
            objectName: "copyButton"
            visible: tile.copyable && !tile.isStatus
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            padding: 4
            ToolTip.visible: hovered
            ToolTip.text: "Copy"
            contentItem: Icon {
                name: "content_copy"
                size: 18
                color: Theme.primary
            }
            onClicked: tile.copy()
        }
    }
    TextEdit {
        id: valueEdit
        objectName: "tileValue"
        width: parent.width
        leftPadding: tile.valueInset
        text: tile.shownValue
        readOnly: true
        textFormat: TextEdit.PlainText
        selectByMouse: true
        wrapMode: Text.Wrap
        color: tile.valueColor
        font.pixelSize: Theme.bodyMedium
    }
}
