import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// The Notifications tab: "Active (n)" and "History (n)". Texts are English in every language.
Item {
    id: screen
    objectName: "notificationsScreen"
    readonly property int inset: width < 600 ? 16 : (width < 1200 ? 24 : 32)
    readonly property alias viewModel: notifications

    NotificationsViewModel { id: notifications }
    function showHistory() { tabs.currentIndex = 1 }

    component EmptyState: ColumnLayout {
        property string glyph
        property string title
        property string line
        spacing: 8
        Icon { name: parent.glyph; size: 64; opacity: 0.38; color: Material.foreground; Layout.alignment: Qt.AlignHCenter }
        Label { text: parent.title; font.pixelSize: 18; opacity: 0.38; Layout.alignment: Qt.AlignHCenter }
        Label { visible: parent.line !== ""; text: parent.line; opacity: 0.38; Layout.alignment: Qt.AlignHCenter; wrapMode: Text.Wrap }
    }

    component NotificationCard: Pane {
        id: card
        required property var entry
        property bool isHistory: false
        width: ListView.view ? ListView.view.width : 300
        opacity: isHistory ? 0.7 : 1.0
        padding: 0
        Material.elevation: 1
        background: Rectangle {
            radius: 8
            color: Theme.cardSurface
            border.color: "#4d" + card.entry.color.substring(1)
        }
        contentItem: RowLayout {
            spacing: 12
            Rectangle { Layout.fillHeight: true; Layout.preferredWidth: 4; color: card.entry.color; radius: 2 }
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                radius: 18
                color: "#1a" + card.entry.color.substring(1)
                Icon { anchors.centerIn: parent; size: 18; color: card.entry.color; name: card.entry.icon }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.rightMargin: 12
                spacing: 2
                Label { text: card.entry.message; maximumLineCount: 2; elide: Text.ElideRight; wrapMode: Text.Wrap; Layout.fillWidth: true }
                Label { visible: card.isHistory; text: card.entry.timeAgo || ""; font.pixelSize: 12; opacity: 0.6 }
            }
        }
    }

    ColumnLayout {
        width: Math.min(parent.width, 900)
        height: parent.height
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 0

        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton { objectName: "activeTab"; text: notifications.activeTabTitle; font.capitalization: Font.MixedCase }
            TabButton { objectName: "historyTab"; text: notifications.historyTabTitle; font.capitalization: Font.MixedCase }
        }

        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            Item {
                EmptyState {
                    anchors.centerIn: parent
                    visible: notifications.activeCount === 0
                    glyph: "notifications_none"
                    title: "No active notifications"
                    line: "Notifications will appear here when available"
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: screen.inset
                    visible: notifications.activeCount > 0
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        AppButton { objectName: "clearNonPersistent"; iconName: "clear_all"; text: "Clear Non-Persistent"; onClicked: notifications.clearNonPersistent() }
                        AppButton { objectName: "clearAll"; iconName: "delete_sweep"; text: "Clear All"; onClicked: notifications.clearAll() }
                    }
                    ListView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: 8
                        model: notifications.activeNotifications
                        delegate: NotificationCard { required property var modelData; entry: modelData }
                    }
                }
            }
            Item {
                EmptyState {
                    anchors.centerIn: parent
                    visible: notifications.historyCount === 0
                    glyph: "history"
                    title: "No notification history"
                }
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: screen.inset
                    visible: notifications.historyCount > 0
                    AppButton { objectName: "clearHistory"; Layout.alignment: Qt.AlignRight; iconName: "clear"; text: "Clear History"; onClicked: notifications.clearHistory() }
                    ListView {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: 8
                        model: notifications.history
                        delegate: NotificationCard { required property var modelData; entry: modelData; isHistory: true }
                    }
                }
            }
        }
    }
}
