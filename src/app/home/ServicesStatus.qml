import QtQuick
import QtQuick.Controls
import Korvena

// The four service tiles, spread evenly over the width: network, local server, time, audit.
Item {
    id: services
    objectName: "servicesStatus"
    property alias model: tiles
    signal sheetRequested(var sheet)

    implicitHeight: 64

    ServicesStatusModel {
        id: tiles
        onSheetRequested: sheet => services.sheetRequested(sheet)
    }

    Row {
        anchors.fill: parent
        Repeater {
            model: tiles.tiles
            Item {
                id: slot
                required property var modelData
                width: services.width / 4
                height: services.height

                Rectangle {
                    objectName: "serviceTile_" + slot.modelData.key
                    anchors.centerIn: parent
                    width: 56
                    height: 56
                    radius: 12
                    color: Theme.statusColor(slot.modelData.status, false, false)
                    Behavior on color { ColorAnimation { duration: 300 } }
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: slot.modelData.key
                    Keys.onSpacePressed: tiles.tap(slot.modelData.key)
                    Keys.onReturnPressed: tiles.tap(slot.modelData.key)

                    Icon {
                        anchors.centerIn: parent
                        name: HomeIcons.glyph(slot.modelData.icon)
                        size: 28
                        color: Theme.textOnStatus(false)
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tiles.tap(slot.modelData.key)
                    }
                }
            }
        }
    }
}
