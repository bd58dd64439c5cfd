import QtQuick
import QtQuick.Controls
import QtTest
import Korvena
import KorvenaTest

Item {
    id: root
    width: 1000
    height: 900

    Component {
        id: hostComponent
        DialogHost { anchors.fill: parent }
    }

    TestCase {
        name: "Dialogs"
        when: windowShown

        property var host: null

        function init() {
            host = createTemporaryObject(hostComponent, root)
        }

        function topDialog() {
            return host.openDialogs[host.openDialogs.length - 1]
        }
        function visibleTiles(sheet) {
            const column = findChild(sheet.contentItem, "sheetColumn")
            let tiles = []
            for (let i = 0; i < column.children.length; ++i) {
                const child = column.children[i]
                if (child.label !== undefined && child.shownValue !== undefined && child.visible)
                    tiles.push(child)
            }
            return tiles
        }

        function test_withoutHostNothingShowsAndCompletesAtOnce() {
            host.destroy()
            wait(0)
            const before = TestHelper.completedDialogs
            TestHelper.showTextDialog("message", "title")
            compare(TestHelper.completedDialogs, before + 1)
        }

        function test_textDialog() {
            const before = TestHelper.completedDialogs
            TestHelper.showTextDialog("Line one\nLine two", "Status")
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Status")
            compare(findChild(dialog.contentItem, "textDialogMessage").text, "Line one\nLine two")
            compare(TestHelper.completedDialogs, before)
            mouseClick(findChild(dialog.footer, "okButton"))
            tryCompare(host, "openCount", 0)
            tryCompare(TestHelper, "completedDialogs", before + 1)
        }

        // The message takes its own height (no empty band under it, no binding loop on its
        // height); a long one stops at 60 % of the window and shows its scroll bar.
        function test_textDialogFitsItsMessage_data() {
            let lines = []
            for (let i = 0; i < 120; ++i)
                lines.push("field" + i + ": value " + i)
            return [
                { tag: "two lines", message: "Line one\nLine two", scrolls: false },
                { tag: "long status", message: lines.join("\n"), scrolls: true },
            ]
        }
        function test_textDialogFitsItsMessage(data) {
            failOnWarning(/Binding loop/)
            TestHelper.showTextDialog(data.message, "Status")
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            const scroller = dialog.contentItem
            const message = findChild(scroller, "textDialogMessage")
            if (data.scrolls) {
                verify(scroller.height <= root.height * 0.6 + 1, scroller.height)
                verify(scroller.height < message.implicitHeight)
            } else {
                fuzzyCompare(scroller.height, message.implicitHeight, 1)
            }
            const bar = scroller.ScrollBar.vertical
            compare(bar.policy === ScrollBar.AlwaysOn, data.scrolls)
            compare(bar.visible && bar.size < 1, data.scrolls)
            // The buttons follow the message at the layout's spacing of 24.
            const ok = findChild(dialog.footer, "okButton")
            const messageBottom = scroller.mapToItem(dialog.contentItem.parent, 0, scroller.height).y
            const okTop = ok.mapToItem(dialog.contentItem.parent, 0, 0).y
            verify(okTop - messageBottom <= 25, okTop - messageBottom)
            dialog.close()
            tryCompare(host, "openCount", 0)
        }

        // A receipt as the program writes it: 40 columns in a monospaced font, one block centred
        // in the dialog whatever the window's width, its lines left-aligned inside it.
        function test_realReceiptIsCentredAsOneBlock_data() {
            return [ { tag: "1000 wide", width: 1000 }, { tag: "599 wide", width: 599 } ]
        }
        function test_realReceiptIsCentredAsOneBlock(data) {
            root.width = data.width
            const journal = TestHelper.realReceipt()
            const lines = journal.split("\r\n")
            verify(lines.length > 20, lines.length)
            compare(Math.max(...lines.map(l => l.length)), 40)
            TestHelper.showInvoiceDialog("invoiceResult", { invoiceNumber: "KVTS0001-KVTS0001-12", journal: journal, verificationUrl: "" })
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            const body = findChild(dialog.contentItem, "receiptBody")
            // Monospaced: a narrow and a wide letter take the same room.
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", body)
            metrics.font = body.font
            metrics.text = "iiiiiiiiii"
            const narrow = metrics.advanceWidth
            metrics.text = "WWWWWWWWWW"
            fuzzyCompare(metrics.advanceWidth, narrow, 0.5)
            // One block: as wide as its longest line, centred in the dialog.
            fuzzyCompare(body.width, narrow * 4, 2)
            verify(body.contentWidth <= body.width + 0.5, body.contentWidth)
            const left = body.mapToItem(dialog.contentItem, 0, 0).x
            fuzzyCompare(left + body.width / 2, dialog.width / 2, 1.5)
            compare(body.horizontalAlignment, Text.AlignLeft)
            dialog.close()
            tryCompare(host, "openCount", 0)
            root.width = 1000
        }

        function test_statusSheetTiles_data() {
            return [
                { tag: "empty lists", fields: { make: false }, tiles: 14 },
                { tag: "general codes", fields: { make: true, gsc: [1300, 2400] }, tiles: 15 },
                { tag: "both code lists", fields: { make: true, gsc: [1300], mssc: ["7"] }, tiles: 16 },
            ]
        }
        function test_statusSheetTiles(data) {
            TestHelper.showStatusSheet(data.fields)
            tryCompare(host, "openCount", 1)
            const sheet = topDialog()
            tryCompare(sheet, "opened", true)
            compare(visibleTiles(sheet).length, data.tiles)
            const make = findChild(sheet.contentItem, "tileMake")
            compare(make.shownValue, data.fields.make ? "Tamberlin LLC" : "Unknown")
            const last = findChild(sheet.contentItem, "tileLastInvoice")
            compare(last.shownValue, "None")
            compare(findChild(last, "copyButton").visible, false)
            if (data.fields.gsc)
                compare(findChild(sheet.contentItem, "tileGsc").shownValue, data.fields.gsc.join(", "))
            const pin = findChild(sheet.contentItem, "tilePin")
            compare(pin.shownValue, "No")
            sheet.close()
            tryCompare(host, "openCount", 0)
        }

        function test_copyClosesSheetAndShowsSnackBar() {
            TestHelper.showStatusSheet({ make: true, deviceSerialNumber: "TM-0001" })
            tryCompare(host, "openCount", 1)
            const sheet = topDialog()
            tryCompare(sheet, "opened", true)
            const serial = findChild(sheet.contentItem, "tileSerial")
            const copy = findChild(serial, "copyButton")
            verify(copy.visible)
            mouseClick(copy)
            tryCompare(host, "openCount", 0)
            compare(Clipboard.text(), "TM-0001")
            tryCompare(host.snackBars, "currentText", "Copied to clipboard")
        }

        function test_snackBarQueue() {
            host.snackBars.displayTime = 150
            TestHelper.showSnackBar("first")
            TestHelper.showSnackBar("second")
            TestHelper.showSnackBar("third")
            tryCompare(host.snackBars, "currentText", "first")
            tryCompare(host.snackBars, "currentText", "second")
            tryCompare(host.snackBars, "currentText", "third")
            tryCompare(host.snackBars, "currentText", "")
        }

        function test_invoiceResultDialog_data() {
            return [
                { tag: "receipt with closing line", journal: "=== FISCAL ===\r\nItem 1\r\n=== END ===\r\n",
                  body: "=== FISCAL ===\r\nItem 1", closing: "=== END ===", url: "https://verify.example/v?vl=ABCDEFGHIJ" },
                { tag: "one line", journal: "Only line", body: "Only line", closing: "", url: "" },
            ]
        }
        function test_invoiceResultDialog(data) {
            TestHelper.showInvoiceDialog("invoiceResult", { invoiceNumber: "AB12CD34-AB12CD34-1", journal: data.journal,
                                                             verificationUrl: data.url })
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "receiptBody").text, data.body)
            compare(findChild(dialog.contentItem, "receiptClosingLine").text, data.closing)
            const qr = findChild(dialog.contentItem, "receiptQr")
            compare(qr.visible, data.url !== "")
            compare(qr.isValid, data.url !== "")
            compare(qr.width, 300)
            dialog.close()
            tryCompare(host, "openCount", 0)
        }

        // A real verification URL of 830 characters, read back by a scanner from both dialogs'
        // QR codes (250 and 300 px): each module is a whole number of pixels, unsmoothed.
        function test_qrCodesScan_data() {
            return [ { tag: "card invoice, 250 px", kind: "cardInvoice", name: "cardInvoiceQr", side: 250 },
                     { tag: "invoice result, 300 px", kind: "invoiceResult", name: "receiptQr", side: 300 } ]
        }
        function test_qrCodesScan(data) {
            let url = "https://tap.sandbox.example.com/v/?vl="
            const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
            for (let i = 0; url.length < 830; ++i)
                url += alphabet[(i * 7 + 3) % alphabet.length]
            url = url.slice(0, 826) + "%3D%3D".slice(0, 830 - Math.min(826, url.length))
            compare(url.length, 830)
            TestHelper.showInvoiceDialog(data.kind, { invoiceNumber: "AB12CD34-AB12CD34-7", invoiceCounter: "7/7ПП",
                                                      journal: "Line\r\nEnd\r\n", verificationUrl: url })
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            const qr = findChild(dialog.contentItem, data.name)
            compare(qr.width, data.side)
            waitForRendering(qr)
            compare(TestHelper.scanQrCode(qr), url)
            dialog.close()
            tryCompare(host, "openCount", 0)
        }

        function test_cardInvoiceDialog() {
            TestHelper.showInvoiceDialog("cardInvoice", { invoiceNumber: "AB12CD34-AB12CD34-7", invoiceCounter: "7/7ПП",
                                                          verificationUrl: "" })
            tryCompare(host, "openCount", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog.contentItem, "cardInvoiceQr").visible, false)
            compare(findChild(dialog.contentItem, "cardInvoiceNumber").text, "AB12CD34-AB12CD34-7")
            mouseClick(findChild(dialog.footer, "okButton"))
            tryCompare(host, "openCount", 0)
        }
    }
}
