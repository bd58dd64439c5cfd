import QtQuick
import Korvena

// A stored invoice's result with its receipt and QR code.
Item {
    MainScreen { anchors.fill: parent }
    InvoiceResultDialog {
        id: dialog
        args: ({ invoiceNumber: "KVTS0001-KVTS0001-12",
                 body: "============ FISCAL INVOICE ============\r\nTIN:                           100000001\r\nCompany:                Test shop d.o.o.\r\nItem                Qty  Price    Total\r\nBread                1    89.99    89.99\r\n----------------------------------------\r\nTotal:                             89.99",
                 closingLine: "======== END OF FISCAL INVOICE =========",
                 verificationUrl: "https://verify.example.test/v/?vl=AzQwMDAwMDAwMDEyMzQ1Njc4OTA=" })
    }
    function prepare() { dialog.open() }
}
