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

    SectionLabel { objectName: "sectionServices"; text: qsTr("Service Status") }
    ServicesStatus {
        id: services
        width: panel.width
        onSheetRequested: description => panel.openSheet(description)
    }

    SectionLabel { objectName: "sectionCard"; text: qsTr("Smart Card") }
    Repeater {
        model: panel.rowsOf(["reader", "secureElement", "amount", "pin"])
        StatusRow {}
    }

    SectionLabel { objectName: "sectionEnvironment"; text: qsTr("Environment") }
    Repeater {
        model: panel.rowsOf(["initialized", "configured"])
        StatusRow {}
    }

    InfoSheet {
        id: sheet
        parent: Overlay.overlay
        onActivated: (action, value) => {
            if (action === "selectReader")
                rows.selectReader(value)
            else if (action === "refreshReaders")
                rows.refreshReaders()
        }
    }

    // One row of the panel; it follows its operation through the application state itself.
    component StatusRow: ProgressStatusIndicator {
        required property var modelData
        objectName: "row_" + modelData.key
        width: panel.width
        iconName: HomeIcons.glyph(modelData.icon)
        title: modelData.title
        status: modelData.status
        operation: modelData.operation
        onTapped: rows.tap(modelData.key)
    }

    component SectionLabel: Label {
        topPadding: 4
        font.pixelSize: Theme.titleMedium
        font.weight: Font.Medium
        color: Theme.textOnSurface
    }
}
