import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// A stored invoice's result, full screen and scrollable: the number, the receipt body, the QR
// code of the verification URL and the receipt's closing line, then "OK".
Popup {
    id: dialog
    objectName: "invoiceResultDialog"
    property var args: ({})
    property var answer
    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 800
    height: parent ? parent.height : 600
    modal: true
    // The same scrim in both themes: Material 2 lightens the dark theme instead of dimming it.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.5) }
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    background: Rectangle { color: Theme.surface }

    readonly property var receiptFont: ["monospace", "Courier New", "Monaco", "Consolas", "Liberation Mono"]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: column.implicitHeight + 48
            clip: true
            ScrollBar.vertical: ScrollBar {}

            // The 40-column receipt is one block centred in the window: its width is that of 40
            // characters of the monospaced font, never the window's.
            TextMetrics {
                id: columns
                font: body.font
                text: "0".repeat(40)
            }
            Column {
                id: column
                objectName: "receiptColumn"
                readonly property real receiptWidth: Math.ceil(Math.max(columns.advanceWidth, 300))
                x: Math.round(Math.max(24, (scroll.width - width) / 2))
                y: 24
                width: Math.min(scroll.width - 48, receiptWidth)
                spacing: 12

                Label {
                    objectName: "invoiceNumber"
                    text: dialog.args.invoiceNumber || ""
                    font.pixelSize: Theme.titleMedium
                    font.bold: true
                    color: Theme.textOnSurface
                }
                // The receipt's lines left-aligned inside one block, the block centred (the
                // column is as wide as the QR code when 40 characters are narrower).
                Text {
                    id: body
                    objectName: "receiptBody"
                    anchors.horizontalCenter: parent.horizontalCenter
                    // 40 columns wide: the implicit width of a text with CR LF line ends is far
                    // wider than its lines (it pushed real receipts off centre).
                    width: Math.ceil(columns.advanceWidth)
                    text: dialog.args.body || ""
                    // Plain text: a receipt line holding "<" or "&" must not turn it into rich text.
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 12
                    lineHeight: 1.2
                    horizontalAlignment: Text.AlignLeft
                    color: Theme.textOnSurface
                }
                QrCodeView {
                    objectName: "receiptQr"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !!dialog.args.verificationUrl
                    text: dialog.args.verificationUrl || ""
                    width: 300
                    height: 300
                }
                Text {
                    objectName: "receiptClosingLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text !== ""
                    text: dialog.args.closingLine || ""
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 12
                    lineHeight: 1.2
                    color: Theme.textOnSurface
                }
            }
        }
        DialogActions {
            Layout.fillWidth: true
            AppButton {
                objectName: "okButton"
                text: "OK"
                onClicked: dialog.close()
            }
        }
    }
}
