import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Korvena

// Shows what the maintenance handlers ask for (MaintenanceDialogHost) on top of the window:
// confirmations, the progress dialog, the error-log range and the file and folder choosers.
// Each answer goes back with the request's id.
Item {
    id: host
    objectName: "maintenanceDialogs"

    // The newest of each kind, for whoever looks (tests, screenshots).
    property var lastConfirmDialog: null
    property var lastRangeDialog: null

    component ConfirmDialog: AppDialog {
        id: dialog
        property int requestId
        property string message
        property string cancelLabel
        property string confirmLabel
        property bool confirmed: false
        objectName: "confirmDialog"
        Material.theme: host.Material.theme
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        modal: true
        contentItem: Label { text: dialog.message; wrapMode: Text.Wrap }
        footer: DialogActions {
            AppButton {
                objectName: "confirmCancel"
                text: dialog.cancelLabel
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            AppButton {
                objectName: "confirmOk"
                kind: "filled"
                text: dialog.confirmLabel
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: confirmed = true
        onClosed: { MaintenanceDialogHost.answer(requestId, confirmed); destroy() }
    }

    Component { id: confirmDialogComponent; ConfirmDialog {} }
    Component {
        id: rangeComponent
        ErrorLogExportDialog {
            property int requestId
            Material.theme: host.Material.theme
            onExportRequested: function(start, end) { MaintenanceDialogHost.answerRange(requestId, start, end) }
            onClosed: { if (!exported) MaintenanceDialogHost.answer(requestId); destroy() }
        }
    }

    AppDialog {
        id: progressDialog
        objectName: "progressDialog"
        Material.theme: host.Material.theme
        parent: Overlay.overlay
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
        footer: DialogActions {
            visible: MaintenanceDialogHost.progressCancellable
            AppButton {
                text: qsTr("Cancel")
                onClicked: MaintenanceDialogHost.cancelProgress()
            }
        }
    }

    // The choosers are made when asked for: their QML needs modules (Qt.labs.folderlistmodel)
    // that a machine may lack, and a chooser that cannot be made is reported, never opened.
    Component {
        id: fileDialogComponent
        FileDialog {
            property int requestId
            fileMode: FileDialog.OpenFile
            onAccepted: { MaintenanceDialogHost.answer(requestId, selectedFile.toString()); destroy() }
            onRejected: { MaintenanceDialogHost.answer(requestId, ""); destroy() }
        }
    }
    Component {
        id: folderDialogComponent
        FolderDialog {
            property int requestId
            onAccepted: { MaintenanceDialogHost.answer(requestId, selectedFolder.toString()); destroy() }
            onRejected: { MaintenanceDialogHost.answer(requestId, ""); destroy() }
        }
    }
    property var lastChooser: null

    // What the toolkit's own choosers import; "" when every module loads.
    function chooserProblem() {
        try {
            const probe = Qt.createQmlObject("import QtQuick; import Qt.labs.folderlistmodel; import QtQuick.Dialogs.quickimpl; QtObject {}",
                                             host, "chooserProbe")
            probe.destroy()
            return ""
        } catch (e) {
            return e.qmlErrors && e.qmlErrors.length ? e.qmlErrors[0].message : String(e)
        }
    }
    function openChooser(component, id, title) {
        const problem = chooserProblem()
        const chooser = problem === "" ? component.createObject(host, { requestId: id, title: title }) : null
        if (!chooser) {
            MaintenanceDialogHost.refuse(id, problem !== "" ? problem : component.errorString())
            return
        }
        lastChooser = chooser
        chooser.open()
        MaintenanceDialogHost.noteChooserShown(title)
    }

    Connections {
        target: MaintenanceDialogHost
        function onConfirmRequested(id, title, text, cancelLabel, confirmLabel, dismissible) {
            const dialog = confirmDialogComponent.createObject(host, { requestId: id, title: title, message: text,
                cancelLabel: cancelLabel, confirmLabel: confirmLabel })
            dialog.closePolicy = dismissible ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
            lastConfirmDialog = dialog
            dialog.open()
        }
        function onErrorLogRangeRequested(id) {
            lastRangeDialog = rangeComponent.createObject(host, { requestId: id })
            lastRangeDialog.open()
        }
        function onFileRequested(id, title) { host.openChooser(fileDialogComponent, id, title) }
        function onFolderRequested(id, title) { host.openChooser(folderDialogComponent, id, title) }
    }
}
