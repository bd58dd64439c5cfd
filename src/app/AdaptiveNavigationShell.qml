import QtQuick
import QtQuick.Layouts
import Korvena

// The app bar on top; below 600 px the body over a bottom bar, from 600 px a 180 px labelled rail
// with the rail actions at its foot, a divider and the body. 1200 px changes only the inset.
Item {
    id: shell
    objectName: "navigationShell"

    property int selectedIndex: 0
    property Item appBar
    property Item railActions
    property Item body
    signal destinationSelected(int index)

    readonly property string navigationType: Responsive.navigationType(width)
    readonly property bool isBottom: navigationType === "bottom"

    // Built again when the language changes (the texts sit inside a list, not in a binding of their own).
    readonly property var destinations: {
        LocaleController.language
        return [
            { label: qsTr("Home"), icon: "home_outlined", selectedIcon: "home", badge: false },
            { label: qsTr("Notifications"), icon: "notifications_none", selectedIcon: "notifications", badge: true },
            { label: qsTr("About"), icon: "info_outline", selectedIcon: "info", badge: false }
        ]
    }

    function adopt(item, holder) {
        if (!item)
            return
        item.parent = holder
        item.anchors.fill = holder
    }
    onAppBarChanged: adopt(appBar, appBarHolder)
    onBodyChanged: adopt(body, bodyHolder)
    onRailActionsChanged: if (railActions) { railActions.parent = railActionsHolder; railActions.width = Qt.binding(() => railActionsHolder.width) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: appBarHolder
            Layout.fillWidth: true
            Layout.preferredHeight: shell.appBar ? shell.appBar.implicitHeight : 0
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            ColumnLayout {
                objectName: "navigationRail"
                visible: !shell.isBottom
                Layout.preferredWidth: 180
                Layout.fillWidth: false
                Layout.fillHeight: true
                spacing: 0

                NavigationRail {
                    Layout.fillWidth: true
                    destinations: shell.destinations
                    selectedIndex: shell.selectedIndex
                    onDestinationSelected: index => shell.destinationSelected(index)
                }
                Item { Layout.fillHeight: true }
                Item {
                    id: railActionsHolder
                    objectName: "railActionsHolder"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                    Layout.preferredHeight: shell.railActions ? shell.railActions.implicitHeight : 0
                }
            }
            Rectangle {
                objectName: "railDivider"
                visible: !shell.isBottom
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.outlineVariant
            }
            Item {
                id: bodyHolder
                objectName: "bodyHolder"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
            }
        }

        BottomBar {
            objectName: "bottomBar"
            visible: shell.isBottom
            Layout.fillWidth: true
            destinations: shell.destinations
            selectedIndex: shell.selectedIndex
            onDestinationSelected: index => shell.destinationSelected(index)
        }
    }
}
