import QtQuick
import QtQuick.Controls
import Korvena

// The "SDC Status" sheet of a status record.
BottomSheet {
    id: sheet
    objectName: "statusSheet"
    property var args: ({})
    property var answer

    function orText(value, empty) { return value ? value : empty }
    function joined(list) { return list ? list.join(", ") : "" }

    BottomSheetContent {
        id: content
        maximumHeight: sheet.maximumHeight
        onCloseRequested: sheet.close()
        header: BottomSheetHeader { icon: "info"; title: "SDC Status" }

        LabelValueTile { objectName: "tileMake"; icon: "business"; label: qsTr("Manufacturer"); value: sheet.orText(sheet.args.make, qsTr("Unknown")) }
        LabelValueTile { objectName: "tileModel"; icon: "devices"; label: "Model"; value: sheet.orText(sheet.args.model, qsTr("Unknown")) }
        LabelValueTile { objectName: "tileSerial"; icon: "tag"; label: qsTr("Device Serial Number (MRC)"); value: sheet.orText(sheet.args.deviceSerialNumber, qsTr("Unknown")); copyable: true; sheet: sheet }
        LabelValueTile { objectName: "tileUid"; icon: "fingerprint"; label: qsTr("Device UID"); value: sheet.orText(sheet.args.uid, qsTr("Unknown")); copyable: true; sheet: sheet }
        MenuSeparator { width: parent.width }
        LabelValueTile { icon: "code"; label: qsTr("Protocol Version"); value: sheet.orText(sheet.args.protocolVersion, qsTr("Unknown")) }
        LabelValueTile { icon: "memory"; label: qsTr("SE Version"); value: sheet.orText(sheet.args.secureElementVersion, qsTr("Unknown")) }
        LabelValueTile { icon: "developer_board"; label: qsTr("Hardware Version"); value: sheet.orText(sheet.args.hardwareVersion, qsTr("Unknown")) }
        LabelValueTile { icon: "apps"; label: qsTr("Software Version"); value: sheet.orText(sheet.args.softwareVersion, qsTr("Unknown")) }
        MenuSeparator { width: parent.width }
        LabelValueTile { objectName: "tilePin"; label: qsTr("PIN Required"); isStatus: true; condition: !!sheet.args.isPinRequired; trueText: qsTr("Yes"); falseText: qsTr("No") }
        LabelValueTile { objectName: "tileAudit"; label: qsTr("Audit Required"); isStatus: true; condition: !!sheet.args.auditRequired; trueText: qsTr("Yes"); falseText: qsTr("No") }
        LabelValueTile { objectName: "tileLastInvoice"; icon: "receipt"; label: qsTr("Last Invoice Number"); value: sheet.orText(sheet.args.lastInvoiceNumber, qsTr("None")); copyable: !!sheet.args.lastInvoiceNumber; sheet: sheet }
        LabelValueTile { icon: "schedule"; label: qsTr("SDC Date/Time"); value: sheet.orText(sheet.args.sdcDateTime, qsTr("Unknown")) }
        MenuSeparator { width: parent.width }
        LabelValueTile { objectName: "tileApi"; icon: "cloud"; label: "TaxCore API"; value: sheet.orText(sheet.args.taxCoreApi, qsTr("Unknown")); copyable: !!sheet.args.taxCoreApi; sheet: sheet }
        LabelValueTile { icon: "language"; label: qsTr("Supported Languages"); value: sheet.orText(sheet.joined(sheet.args.supportedLanguages), qsTr("None")) }
        LabelValueTile { objectName: "tileMssc"; visible: !!sheet.args.mssc && sheet.args.mssc.length > 0; icon: "warning"; iconColor: Theme.warningColor; label: qsTr("Manufacturer Status Codes"); value: sheet.joined(sheet.args.mssc) }
        LabelValueTile { objectName: "tileGsc"; visible: !!sheet.args.gsc && sheet.args.gsc.length > 0; icon: "list"; label: qsTr("General Status Codes"); value: sheet.joined(sheet.args.gsc) }
    }
}
