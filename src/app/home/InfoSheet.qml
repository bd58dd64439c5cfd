import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Korvena

// An information sheet of the home tab, drawn from the description a view model built when it
// was opened: drag handle, header, divider, its items (scrolling beyond 90 % of the window) and
// "Close". Reader picks, refreshes and copies are handed to the owner through `activated`.
Popup {
    id: sheet
    objectName: "infoSheet"
    property var description: ({ items: [] })
    signal activated(string action, string value)

    readonly property color headerColor: roleColor(description.colorRole || "primary")

    function roleColor(role) {
        switch (role) {
        case "success": return Theme.successColor
        case "warning": return Theme.warningColor
        case "error": return Theme.cancelColor
        case "blueGrey": return Theme.secondary
        case "primary": return Theme.primary
        default: return Theme.textOnSurfaceVariant
        }
    }

    parent: Overlay.overlay
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent.width, 640)
    x: (parent.width - width) / 2
    y: parent.height - height
    height: Math.min(frame.implicitHeight, parent.height * 0.9)
    padding: 0

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; duration: 200; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "y"; to: sheet.parent.height; duration: 150 } }

    background: Rectangle {
        color: Theme.surfaceContainerLow
        radius: Theme.sheetRadius
        Rectangle { // square lower corners
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Theme.sheetRadius
            color: parent.color
        }
    }

    contentItem: ColumnLayout {
        id: frame
        spacing: 0

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            width: 32
            height: 4
            radius: 2
            color: Theme.outlineVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.topMargin: 8
            spacing: 12
            Icon {
                name: HomeIcons.glyph(sheet.description.icon || "")
                color: sheet.headerColor
            }
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                text: sheet.description.title || ""
                font.pixelSize: Theme.titleLarge - 2
                font.bold: true
                color: Theme.textOnSurface
                wrapMode: Text.Wrap
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }

        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: items.implicitHeight + 24
            contentHeight: items.implicitHeight + 24
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: items
                x: 16
                y: 12
                width: scroller.width - 32
                spacing: 8

                Repeater {
                    model: sheet.description.items || []
                    Loader {
                        required property var modelData
                        width: items.width
                        sourceComponent: {
                            switch (modelData.kind) {
                            case "labelValue": return labelValue
                            case "info": return info
                            case "divider": return divider
                            case "text": return plainText
                            case "mono": return monoText
                            case "step": return step
                            case "reader": return reader
                            case "action": return action
                            }
                            return null
                        }
                        onLoaded: item.entry = modelData
                    }
                }
            }
        }

        Button {
            objectName: "sheetClose"
            Layout.fillWidth: true
            Layout.margins: 8
            flat: true
            text: qsTr("Close")
            font.capitalization: Font.MixedCase
            Material.foreground: Theme.primary
            onClicked: sheet.close()
        }
    }

    Component {
        id: labelValue
        ColumnLayout {
            property var entry: ({})
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Icon {
                    name: HomeIcons.glyph(entry.icon || "")
                    size: 20
                    color: entry.iconColor ? sheet.roleColor(entry.iconColor) : Theme.textOnSurfaceVariant
                }
                Label {
                    Layout.fillWidth: true
                    text: entry.label || ""
                    color: Theme.textOnSurfaceVariant
                    font.pixelSize: Theme.labelLarge
                    wrapMode: Text.Wrap
                }
                ToolButton {
                    visible: entry.copyable === true
                    objectName: "copyButton"
                    implicitWidth: 32
                    implicitHeight: 32
                    ToolTip.text: "Copy"
                    ToolTip.visible: hovered
                    contentItem: Icon { name: "content_copy"; size: 18; color: Theme.primary }
                    onClicked: sheet.activated("copy", entry.value)
                }
            }
            TextEdit {
                Layout.fillWidth: true
                Layout.leftMargin: 28
                readOnly: true
                selectByMouse: true
                text: entry.value || ""
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodyMedium + 1
                color: entry.valueColor ? sheet.roleColor(entry.valueColor) : Theme.textOnSurface
            }
        }
    }
    Component {
        id: info
        RowLayout {
            property var entry: ({})
            spacing: 12
            Icon {
                Layout.alignment: Qt.AlignTop
                name: HomeIcons.glyph(entry.icon || "")
                color: sheet.roleColor(entry.iconColor || "")
            }
            Label {
                Layout.fillWidth: true
                text: entry.text || ""
                wrapMode: Text.Wrap
                color: Theme.textOnSurface
                font.pixelSize: Theme.bodyMedium
            }
        }
    }
    Component {
        id: divider
        Item {
            property var entry
            implicitHeight: 9
            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: parent.width; height: 1; color: Theme.outlineVariant }
        }
    }
    Component {
        id: plainText
        Label {
            property var entry: ({})
            text: entry.text || ""
            wrapMode: Text.Wrap
            color: Theme.textOnSurface
            font.pixelSize: Theme.bodyMedium
            font.weight: Font.Medium
        }
    }
    Component {
        id: monoText
        TextEdit {
            property var entry: ({})
            readOnly: true
            selectByMouse: true
            text: entry.text || ""
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: Theme.bodySmall
            color: Theme.textOnSurface
        }
    }
    Component {
        id: step
        RowLayout {
            property var entry: ({})
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignTop
                width: 28
                height: 28
                radius: 14
                color: entry.done ? Theme.successColor : Theme.primaryContainer
                Label {
                    anchors.centerIn: parent
                    visible: !entry.done
                    text: entry.number || ""
                    color: Theme.textOnPrimaryContainer
                    font.bold: true
                }
                Icon {
                    anchors.centerIn: parent
                    visible: entry.done === true
                    name: "check"
                    size: 18
                    color: "white"
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: entry.text || ""
                wrapMode: Text.Wrap
                font.strikeout: entry.done === true
                opacity: entry.done ? 0.6 : 1
                color: Theme.textOnSurface
                font.pixelSize: Theme.bodyMedium
            }
        }
    }
    Component {
        id: reader
        ItemDelegate {
            property var entry: ({})
            objectName: "readerItem"
            padding: 8
            contentItem: RowLayout {
                spacing: 12
                Icon {
                    name: entry.selected ? "radio_button_checked" : "radio_button_unchecked"
                    color: entry.selected ? Theme.primary : Theme.textOnSurfaceVariant
                }
                Label {
                    Layout.fillWidth: true
                    text: entry.name || ""
                    font.bold: entry.selected === true
                    color: Theme.textOnSurface
                    elide: Text.ElideRight
                }
            }
            onClicked: {
                sheet.close()
                sheet.activated("selectReader", entry.name)
            }
        }
    }
    Component {
        id: action
        Button {
            property var entry: ({})
            objectName: "sheetAction"
            flat: true
            contentItem: Row {
                spacing: 8
                Icon { name: HomeIcons.glyph(entry.icon || ""); size: 20; color: Theme.primary }
                Label { text: entry.text || ""; color: Theme.primary; font.pixelSize: Theme.labelLarge; font.weight: Font.Medium }
            }
            onClicked: sheet.activated(entry.action, "")
        }
    }
}
