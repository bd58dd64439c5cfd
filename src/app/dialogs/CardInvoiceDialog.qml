import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The last invoice read from the card: title, QR code, number and counter, "OK".
AppDialog {
    id: dialog
    objectName: "cardInvoiceDialog"
    property var args: ({})
    property var answer
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    header: Label {
        text: qsTr("Last card invoice")
        padding: 24
        bottomPadding: 0
        font.pixelSize: 18
        font.bold: true
        color: Theme.textOnSurface
    }

    ColumnLayout {
        spacing: 12
        QrCodeView {
            objectName: "cardInvoiceQr"
            Layout.alignment: Qt.AlignHCenter
            visible: !!dialog.args.verificationUrl
            text: dialog.args.verificationUrl || ""
            Layout.preferredWidth: 250
            Layout.preferredHeight: 250
        }
        Label {
            objectName: "cardInvoiceNumber"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.args.invoiceNumber || ""
            font.family: "monospace"
            font.bold: true
            font.pixelSize: 16
            wrapMode: Text.WrapAnywhere
            color: Theme.textOnSurface
        }
        Label {
            objectName: "cardInvoiceCounter"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: dialog.args.invoiceCounter || ""
            font.family: "monospace"
            font.pixelSize: 14
            color: "grey"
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
