import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// The side rail's destinations: icon and label side by side, the selected one highlighted and
// with its filled icon.
ColumnLayout {
    id: rail
    property var destinations: []
    property int selectedIndex: 0
    signal destinationSelected(int index)
    spacing: 4

    Item { Layout.preferredHeight: 8 }

    Repeater {
        model: rail.destinations
        delegate: ItemDelegate {
            id: item
            required property var modelData
            required property int index
            readonly property bool selected: index === rail.selectedIndex
            objectName: "railItem" + index
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            implicitHeight: 48
            onClicked: rail.destinationSelected(index)

            background: Rectangle {
                radius: 24
                color: item.selected ? Theme.secondaryContainer : (item.hovered ? Theme.surfaceContainerHigh : "transparent")
                Behavior on color { ColorAnimation { duration: Theme.colorAnimation } }
            }
            contentItem: RowLayout {
                spacing: 12
                Item {
                    Layout.leftMargin: 8
                    implicitWidth: 24
                    implicitHeight: 24
                    Icon {
                        anchors.fill: parent
                        name: item.selected ? item.modelData.selectedIcon : item.modelData.icon
                        color: item.selected ? Theme.textOnSecondaryContainer : Theme.textOnSurfaceVariant
                    }
                    Loader {
                        active: item.modelData.badge
                        x: parent.width - width / 2
                        y: -height / 2 + 2
                        sourceComponent: NotificationBadge {}
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: item.modelData.label
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.labelLarge
                    font.bold: item.selected
                    color: item.selected ? Theme.textOnSecondaryContainer : Theme.textOnSurfaceVariant
                }
            }
        }
    }
}
