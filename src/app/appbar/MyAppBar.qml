import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The main screen's top bar: icon and product name, the "Actions" maintenance menu on the Home
// tab, the "Links" menu and "Export Error Logs" on the About tab; a 1-pixel line below.
Rectangle {
    id: bar
    objectName: "appBar"
    property bool isHomeSelected: true
    property var appState
    property int selectedIndex: 0   // 0 Home, 1 Notifications, 2 About
    readonly property bool showActions: isHomeSelected
    readonly property alias dialogs: maintenanceDialogs
    readonly property alias model: appBarModel
    readonly property alias actionsMenu: actionsMenu
    readonly property alias linksMenu: linksMenu

    implicitHeight: 57
    color: Theme.surface

    MyAppBarModel { id: appBarModel }
    // The app bar's own dialogs (confirmations, progress, choosers) above everything else.
    MaintenanceDialogs { id: maintenanceDialogs }

    // Entries in menu order; a divider after 1, 2 and 4.
    readonly property var menuEntries: [
        { name: "restartServices", label: qsTr("Restart services"), glyph: "refresh" },
        { name: "notifyOnline", label: qsTr("Notify online"), glyph: "online_prediction" },
        { name: "installCommands", label: qsTr("Install commands"), glyph: "sim_card_download" },
        { name: "startLocalAudit", label: qsTr("Start local Audit"), glyph: "outbox" },
        { name: "createTestInvoice", label: qsTr("Create test invoice"), glyph: "receipt" },
        { name: "previewLastInvoice", label: qsTr("Last device invoice"), glyph: "qr_code" },
        { name: "readLastInvoiceFromCard", label: qsTr("Last card invoice"), glyph: "credit_card" },
        { name: "exploreData", label: qsTr("Explore data"), glyph: "explore" },
        { name: "status", label: qsTr("Show status"), glyph: "info" }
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
            Icon { name: item.entry.glyph; size: 20; color: Material.foreground }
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

        Image {
            objectName: "appIcon"
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            source: "qrc:/assets/icons/app_icon.png"
            sourceSize: Qt.size(64, 64)
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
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
            visible: bar.selectedIndex === 2
            contentItem: Icon { name: "link" }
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
            contentItem: Icon { name: "more_vert" }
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
            visible: bar.selectedIndex === 2
            contentItem: Icon { name: "download" }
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
