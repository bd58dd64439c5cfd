import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The Home tab's status panel: the service tiles, the four card rows and the two environment
// rows; every row opens its sheet or flow through the view models.
Column {
    id: panel
    objectName: "appStatus"
    property AppStateModel appState
    readonly property alias statusModel: rows
    readonly property alias servicesModel: services.model
    readonly property alias sheet: sheet

    spacing: 12

    HomeStatusModel {
        id: rows
        onSheetRequested: description => panel.openSheet(description)
    }

    function openSheet(description) {
        sheet.description = description
        sheet.open()
    }
    function rowsOf(keys) {
        return rows.rows.filter(r => keys.indexOf(r.key) >= 0)
    }

    SectionLabel { text: qsTr("Service Status") }
    ServicesStatus {
        id: services
        width: panel.width
        onSheetRequested: description => panel.openSheet(description)
    }

    SectionLabel { text: qsTr("Smart Card") }
    Repeater {
        model: panel.rowsOf(["reader", "secureElement", "amount", "pin"])
        StatusRow {
            required property var modelData
            objectName: "row_" + modelData.key
            width: panel.width
            icon: modelData.icon
            title: modelData.title
            status: modelData.status
            running: modelData.running
            progress: modelData.progress
            onTapped: rows.tap(modelData.key)
        }
    }

    SectionLabel { text: qsTr("Environment") }
    Repeater {
        model: panel.rowsOf(["initialized", "configured"])
        StatusRow {
            required property var modelData
            objectName: "row_" + modelData.key
            width: panel.width
            icon: modelData.icon
            title: modelData.title
            status: modelData.status
            running: modelData.running
            progress: modelData.progress
            onTapped: rows.tap(modelData.key)
        }
    }

    InfoSheet {
        id: sheet
        onActivated: (action, value) => {
            if (action === "selectReader") {
                rows.selectReader(value)
            } else if (action === "refreshReaders") {
                rows.refreshReaders()
            } else if (action === "copy") {
                Clipboard.setText(value)
                sheet.close()
                services.model.announceCopied()
            }
        }
    }

    component SectionLabel: Label {
        topPadding: 4
        font.pixelSize: Theme.titleMedium
        font.weight: Font.Medium
        color: Theme.textOnSurface
    }
}
