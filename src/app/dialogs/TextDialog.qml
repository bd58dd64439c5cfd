import QtQuick
import QtQuick.Controls
import Korvena

// The title, the message in a scrollable area and "OK"; tapping outside closes it too.
AppDialog {
    id: dialog
    objectName: "textDialog"
    property var args: ({})
    property var answer
    title: args.title || ""
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width - 48 : 560, 560)

    ScrollView {
        anchors.fill: parent
        implicitHeight: Math.min(message.implicitHeight, (dialog.parent ? dialog.parent.height : 600) * 0.6)
        TextArea {
            id: message
            objectName: "textDialogMessage"
            readOnly: true
            wrapMode: Text.Wrap
            text: dialog.args.message || ""
            background: null
            color: Theme.textOnSurface
            font.pixelSize: Theme.bodyMedium
        }
    }
    footer: DialogButtonBox {
        background: null
        Button {
            objectName: "okButton"
            text: "OK"
            flat: true
            font.capitalization: Font.MixedCase
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
