import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena.Maintenance

// The main screen's top bar: icon and product name, the "Actions" maintenance menu on the Home
// tab, the "Links" menu and "Export Error Logs" on the About tab; a 1-pixel line below.
Rectangle {
    id: bar
    objectName: "myAppBar"
    property int selectedTab: 0     // 0 Home, 1 Notifications, 2 About
    readonly property bool showActions: selectedTab === 0
    readonly property alias model: appBarModel
    readonly property alias actionsMenu: actionsMenu
    readonly property alias linksMenu: linksMenu

    implicitHeight: 57
    color: Material.background

    MyAppBarModel { id: appBarModel }

    // Entries in menu order; a divider after 1, 2 and 4.
    readonly property var menuEntries: [
        { name: "restartServices", label: qsTr("Restart services"), glyph: "\u27f3" },
        { name: "notifyOnline", label: qsTr("Notify online"), glyph: "\u25c9" },
        { name: "installCommands", label: qsTr("Install commands"), glyph: "\u2913" },
        { name: "startLocalAudit", label: qsTr("Start local Audit"), glyph: "\u2934" },
        { name: "createTestInvoice", label: qsTr("Create test invoice"), glyph: "\u2630" },
        { name: "previewLastInvoice", label: qsTr("Last device invoice"), glyph: "\u25a6" },
        { name: "readLastInvoiceFromCard", label: qsTr("Last card invoice"), glyph: "\u25ad" },
        { name: "exploreData", label: qsTr("Explore data"), glyph: "\u2609" },
        { name: "status", label: qsTr("Show status"), glyph: "\u2139" }
    ]

    component MaintenanceItem: MenuItem {
        id: item
        required property var entry
        objectName: "menu_" + entry.name
        height: 48
        text: entry.label
        enabled: {
            appBarModel.isCardPresent;
            appBarModel.isPinEntered;
            return appBarModel.isEnabledByName(entry.name);
        }
        contentItem: RowLayout {
            spacing: 16
            opacity: item.enabled ? 1.0 : 0.38
            MIcon { glyph: item.entry.glyph; size: 20; color: Material.foreground }
            Label { text: item.entry.label; Layout.fillWidth: true; elide: Text.ElideRight }
        }
        onTriggered: appBarModel.triggerByName(entry.name)
    }

    RowLayout {
        anchors.fill: parent
        anchors.bottomMargin: 1
        anchors.leftMargin: 16
        anchors.rightMargin: 4
        spacing: 12

        Rectangle {
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            radius: 8
            color: Material.primary
            Label {
                anchors.centerIn: parent
                text: "K"
                color: "white"
                font.bold: true
                font.pixelSize: 18
            }
        }
        Label {
            text: "Korvena"
            font.pixelSize: 20
            font.weight: Font.Medium
            Layout.fillWidth: true
            elide: Text.ElideRight
        }

        ToolButton {
            objectName: "linksButton"
            visible: bar.selectedTab === 2
            text: "\u2197"
            font.family: "DejaVu Sans"
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Links")
            onClicked: linksMenu.open()
            Menu {
                id: linksMenu
                objectName: "linksMenu"
                Material.theme: bar.Material.theme
                y: parent.height
                MenuItem { objectName: "link_documentation"; text: qsTr("Documentation"); onTriggered: appBarModel.openLinkByName("documentation") }
                MenuItem { objectName: "link_website"; text: qsTr("Website"); onTriggered: appBarModel.openLinkByName("website") }
                MenuItem { objectName: "link_apiDocs"; text: qsTr("API Docs"); onTriggered: appBarModel.openLinkByName("apiDocs") }
            }
        }

        ToolButton {
            objectName: "actionsButton"
            visible: bar.showActions
            text: "\u22ee"
            font.pixelSize: 22
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Actions")
            onClicked: actionsMenu.open()
            Menu {
                id: actionsMenu
                objectName: "actionsMenu"
                Material.theme: bar.Material.theme
                y: parent.height
                width: 290
                MaintenanceItem { entry: bar.menuEntries[0] }
                MenuSeparator {}
                MaintenanceItem { entry: bar.menuEntries[1] }
                MenuSeparator {}
                MaintenanceItem { entry: bar.menuEntries[2] }
                MaintenanceItem { entry: bar.menuEntries[3] }
                MenuSeparator {}
                MaintenanceItem { entry: bar.menuEntries[4] }
                MaintenanceItem { entry: bar.menuEntries[5] }
                MaintenanceItem { entry: bar.menuEntries[6] }
                MaintenanceItem { entry: bar.menuEntries[7] }
                MaintenanceItem { entry: bar.menuEntries[8] }
            }
        }

        ToolButton {
            objectName: "exportErrorLogsButton"
            visible: bar.selectedTab === 2
            text: "\u2913"
            font.family: "DejaVu Sans"
            font.pixelSize: 20
            ToolTip.visible: hovered
            ToolTip.text: qsTr("Export Error Logs")
            onClicked: appBarModel.exportErrorLogs()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Material.dividerColor
    }
}
