import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// Under the side rail: a divider, then "Status" (with a card) and "Explore" (with card and PIN).
// A disabled row is drawn faint and ignores taps.
ColumnLayout {
    id: actions
    objectName: "railActions"
    property var appState
    signal showStatus()
    signal exploreData()
    spacing: 0

    readonly property bool isCardPresent: appState ? appState.isCardPresent : false
    readonly property bool isPinEntered: appState ? appState.isPinEntered : false

    component ActionRow: ItemDelegate {
        id: row
        property string glyph
        property string label
        Layout.preferredWidth: 180
        implicitHeight: 48
        leftPadding: 24
        rightPadding: 8
        background: Rectangle {
            color: row.enabled && row.hovered ? Theme.surfaceContainerHigh : "transparent"
        }
        contentItem: RowLayout {
            spacing: 12
            opacity: row.enabled ? 1.0 : 0.38
            Icon {
                name: row.glyph
                size: 24
                color: Theme.textOnSurfaceVariant
            }
            Label {
                Layout.fillWidth: true
                text: row.label
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.labelLarge
                color: Theme.textOnSurfaceVariant
            }
        }
    }

    Rectangle {
        objectName: "railActionsDivider"
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        Layout.bottomMargin: 4
        color: Theme.outlineVariant
    }
    ActionRow {
        objectName: "railStatus"
        glyph: "info_outline"
        label: "Status"   // the same in every language
        enabled: actions.isCardPresent
        onClicked: actions.showStatus()
    }
    ActionRow {
        objectName: "railExplore"
        glyph: "explore_outlined"
        label: qsTr("Explore")
        enabled: actions.isCardPresent && actions.isPinEntered
        onClicked: actions.exploreData()
    }
}
