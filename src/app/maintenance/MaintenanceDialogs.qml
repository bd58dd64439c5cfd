import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Korvena.Maintenance

// Shows what the maintenance handlers ask for (MaintenanceDialogHost) on top of the window:
// confirmations, the progress dialog, text dialogs, the snack bar, the explorer, the error-log
// range and the file and folder choosers. Each answer goes back with the request's id.
Item {
    id: host
    objectName: "maintenanceDialogs"
    anchors.fill: parent
    z: 1000

    property string lastSnackBar: ""
    // The newest of each kind, for whoever looks (tests, screenshots).
    property var lastTextDialog: null
    property var lastConfirmDialog: null
    property var lastExplorer: null
    property var lastRangeDialog: null

    component TextDialog: Dialog {
        id: dialog
        property int requestId
        property string message
        objectName: "textDialog"
        Material.theme: host.Material.theme
        Overlay.modal: Rectangle { color: "#80000000" }
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        contentItem: ScrollView {
            implicitHeight: Math.min(messageLabel.implicitHeight, host.height * 0.6)
            Label {
                id: messageLabel
                objectName: "textDialogMessage"
                width: dialog.availableWidth
                text: dialog.message
                wrapMode: Text.Wrap
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "textDialogOk"
                text: "OK"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onClosed: { MaintenanceDialogHost.answer(requestId); destroy() }
    }

    component ConfirmDialog: Dialog {
        id: dialog
        property int requestId
        property string message
        property string cancelLabel
        property string confirmLabel
        property bool confirmed: false
        objectName: "confirmDialog"
        Material.theme: host.Material.theme
        Overlay.modal: Rectangle { color: "#80000000" }
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        modal: true
        contentItem: Label { text: dialog.message; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            Button {
                objectName: "confirmCancel"
                text: dialog.cancelLabel
                flat: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "confirmOk"
                text: dialog.confirmLabel
                highlighted: true
                font.capitalization: Font.MixedCase
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: confirmed = true
        onClosed: { MaintenanceDialogHost.answer(requestId, confirmed); destroy() }
    }

    Component { id: textDialogComponent; TextDialog {} }
    Component { id: confirmDialogComponent; ConfirmDialog {} }
    Component {
        id: explorerComponent
        ExploreDataDialog {
            property int requestId
            Material.theme: host.Material.theme
        Overlay.modal: Rectangle { color: "#80000000" }
            onClosed: { MaintenanceDialogHost.answer(requestId); destroy() }
        }
    }
    Component {
        id: rangeComponent
        ErrorLogExportDialog {
            property int requestId
            Material.theme: host.Material.theme
        Overlay.modal: Rectangle { color: "#80000000" }
            onExportRequested: function(start, end) { MaintenanceDialogHost.answerRange(requestId, start, end) }
            onClosed: { if (!exported) MaintenanceDialogHost.answer(requestId); destroy() }
        }
    }

    Dialog {
        id: progressDialog
        objectName: "progressDialog"
        Material.theme: host.Material.theme
        Overlay.modal: Rectangle { color: "#80000000" }
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: MaintenanceDialogHost.progressOpen
        title: MaintenanceDialogHost.progressTitle
        contentItem: RowLayout {
            spacing: 20
            BusyIndicator { running: progressDialog.visible }
            ColumnLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "progressText"
                    text: MaintenanceDialogHost.progressText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "progressCount"
                    visible: text !== ""
                    text: MaintenanceDialogHost.progressCount
                    opacity: 0.7
                }
            }
        }
        footer: DialogButtonBox {
            visible: MaintenanceDialogHost.progressCancellable
            Button {
                text: qsTr("Cancel")
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: MaintenanceDialogHost.cancelProgress()
            }
        }
    }

    Rectangle {
        id: snackBar
        objectName: "snackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, snackLabel.implicitWidth + 48)
        height: snackLabel.implicitHeight + 28
        radius: 4
        color: Material.theme === Material.Dark ? "#e6e1e5" : "#313033"
        visible: snackTimer.running
        Label {
            id: snackLabel
            anchors.centerIn: parent
            width: parent.width - 48
            wrapMode: Text.Wrap
            text: host.lastSnackBar
            color: Material.theme === Material.Dark ? "#313033" : "#f4eff4"
        }
        Timer { id: snackTimer; interval: 4000 }
    }

    FileDialog {
        id: fileDialog
        property int requestId
        fileMode: FileDialog.OpenFile
        onAccepted: MaintenanceDialogHost.answer(requestId, selectedFile.toString())
        onRejected: MaintenanceDialogHost.answer(requestId, "")
    }
    FolderDialog {
        id: folderDialog
        property int requestId
        onAccepted: MaintenanceDialogHost.answer(requestId, selectedFolder.toString())
        onRejected: MaintenanceDialogHost.answer(requestId, "")
    }

    Connections {
        target: MaintenanceDialogHost
        function onTextDialogRequested(id, title, message) {
            lastTextDialog = textDialogComponent.createObject(host, { requestId: id, title: title, message: message })
            lastTextDialog.open()
        }
        function onConfirmRequested(id, title, text, cancelLabel, confirmLabel, dismissible) {
            const dialog = confirmDialogComponent.createObject(host, { requestId: id, title: title, message: text,
                cancelLabel: cancelLabel, confirmLabel: confirmLabel })
            dialog.closePolicy = dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
            lastConfirmDialog = dialog
            dialog.open()
        }
        function onSnackBarRequested(text) {
            host.lastSnackBar = text
            snackTimer.restart()
        }
        function onExploreDataRequested(id) {
            lastExplorer = explorerComponent.createObject(host, { requestId: id })
            lastExplorer.open()
        }
        function onErrorLogRangeRequested(id) {
            lastRangeDialog = rangeComponent.createObject(host, { requestId: id })
            lastRangeDialog.open()
        }
        function onFileRequested(id, title) {
            fileDialog.requestId = id
            fileDialog.title = title
            fileDialog.open()
        }
        function onFolderRequested(id, title) {
            folderDialog.requestId = id
            folderDialog.title = title
            folderDialog.open()
        }
        // The status sheet and the invoice dialogs belong to the shell's dialog service.
        function onStatusSheetRequested(id, status) { MaintenanceDialogHost.answer(id) }
        function onInvoiceResultRequested(id, result) { MaintenanceDialogHost.answer(id) }
        function onCardInvoiceRequested(id, result) { MaintenanceDialogHost.answer(id) }
    }
}
