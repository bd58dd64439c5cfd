import QtQuick
import Korvena

// The "SDC Status" sheet with every tile.
Item {
    MainScreen { anchors.fill: parent }
    StatusSheet {
        id: sheet
        args: ({ make: "Tamberlin LLC", model: "Korvena", deviceSerialNumber: "01-0001-KVTS0001", uid: "KVTS0001",
                 protocolVersion: "1.0.0.0", secureElementVersion: "3.2.2", hardwareVersion: "1.0.0.0",
                 softwareVersion: "3.0.0", isPinRequired: true, auditRequired: false, lastInvoiceNumber: "",
                 sdcDateTime: "2026-12-15T13:00:00.000", taxCoreApi: "https://api.example.test/",
                 supportedLanguages: ["en-US", "sr-Cyrl-RS"], mssc: [], gsc: [1300, 2400] })
    }
    function prepare() { sheet.open() }
}
