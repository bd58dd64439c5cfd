import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// Three equal cells over the full width under a thin top border: an indicator bar over the
// selected cell, the icon (filled when selected) and the label.
Rectangle {
    id: bar
    property var destinations: []
    property int selectedIndex: 0
    signal destinationSelected(int index)

    implicitHeight: 64
    color: Theme.surfaceContainer

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.outlineVariant
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: bar.destinations
            delegate: AbstractButton {
                id: cell
                required property var modelData
                required property int index
                readonly property bool selected: index === bar.selectedIndex
                objectName: "bottomItem" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                onClicked: bar.destinationSelected(index)

                background: Item {}
                contentItem: Item {
                    Rectangle {
                        objectName: "indicator"
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 1
                        height: 3
                        radius: 1.5
                        width: cell.selected ? 32 : 0
                        opacity: cell.selected ? 1 : 0
                        color: Theme.primary
                        Behavior on width { NumberAnimation { duration: 200 } }
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 2
                        Item {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 24
                            height: 24
                            Icon {
                                anchors.fill: parent
                                name: cell.selected ? cell.modelData.selectedIcon : cell.modelData.icon
                                color: cell.selected ? Theme.primary : Theme.textOnSurfaceVariant
                            }
                            Loader {
                                active: cell.modelData.badge
                                x: parent.width - width / 2
                                y: -height / 2 + 2
                                sourceComponent: NotificationBadge {}
                            }
                        }
                        Label {
                            width: cell.width - 8
                            horizontalAlignment: Text.AlignHCenter
                            text: cell.modelData.label
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.labelMedium
                            font.weight: cell.selected ? Font.Bold : Font.Normal
                            color: cell.selected ? Theme.primary : Theme.textOnSurfaceVariant
                        }
                    }
                }
            }
        }
    }
}
