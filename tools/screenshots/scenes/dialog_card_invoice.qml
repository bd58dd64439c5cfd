import QtQuick
import Korvena

// The last invoice read from the card.
Item {
    MainScreen { anchors.fill: parent }
    CardInvoiceDialog {
        id: dialog
        args: ({ invoiceNumber: "KVTS0001-KVTS0001-12", invoiceCounter: "12/12ПП",
                 verificationUrl: "https://verify.example.test/v/?vl=AzQwMDAwMDAwMDEyMzQ1Njc4OTA=" })
    }
    function prepare() { dialog.open() }
}
