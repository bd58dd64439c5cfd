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
    bottomPadding: 16   // with the buttons' own 8, the 24 of the layout

    // The message's own height up to 60 % of the window, then it scrolls with its bar shown. The
    // text's height follows only the dialog's width, so the sizes settle in one pass.
    contentItem: Flickable {
        id: scroller
        objectName: "textDialogScroller"
        readonly property real maximumHeight: (dialog.parent ? dialog.parent.height : 600) * 0.6
        implicitWidth: message.implicitWidth
        implicitHeight: Math.min(message.implicitHeight, maximumHeight)
        contentWidth: width
        contentHeight: message.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            objectName: "textDialogScrollBar"
            policy: scroller.contentHeight > scroller.height + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        TextEdit {
            id: message
            objectName: "textDialogMessage"
            width: scroller.width
            rightPadding: 12   // room for the scroll bar
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            text: dialog.args.message || ""
            color: Theme.textOnSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.textOnPrimaryContainer
            font.pixelSize: Theme.bodyMedium
        }
    }
    footer: DialogActions {
        AppButton {
            objectName: "okButton"
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
