import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Korvena

// An information sheet of the home tab, drawn with the shared sheet kit from the description a
// view model built when it was opened. Reader picks and refreshes are handed to the owner
// through `activated`; copies are the tiles' own.
BottomSheet {
    id: infoSheet
    objectName: "infoSheet"
    property var description: ({ items: [] })
    signal activated(string action, string value)

    function roleColor(role, fallback) {
        switch (role) {
        case "success": return Theme.successColor
        case "warning": return Theme.warningColor
        case "error": return Theme.cancelColor
        case "blueGrey": return Theme.secondary
        case "primary": return Theme.primary
        }
        return fallback
    }

    BottomSheetContent {
        maximumHeight: infoSheet.maximumHeight
        onCloseRequested: infoSheet.close()
        header: BottomSheetHeader {
            objectName: "sheetHeader"
            icon: HomeIcons.glyph(infoSheet.description.icon || "")
            title: infoSheet.description.title || ""
            color: infoSheet.roleColor(infoSheet.description.colorRole || "primary", Theme.primary)
        }

        Repeater {
            model: infoSheet.description.items || []
            // Each item reads its fields from the loader, which has them before the item exists.
            Loader {
                required property var modelData
                readonly property var entry: modelData
                width: parent ? parent.width : 0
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
            }
        }
    }

    Component {
        id: labelValue
        LabelValueTile {
            readonly property var entry: parent ? parent.entry : ({})
            icon: HomeIcons.glyph(entry.icon || "")
            iconColor: infoSheet.roleColor(entry.iconColor || "", Theme.textOnSurfaceVariant)
            label: entry.label || ""
            value: entry.value || ""
            valueColor: infoSheet.roleColor(entry.valueColor || "", Theme.textOnSurface)
            copyable: entry.copyable === true
            sheet: infoSheet
        }
    }
    Component {
        id: info
        InfoTile {
            readonly property var entry: parent ? parent.entry : ({})
            icon: HomeIcons.glyph(entry.icon || "")
            iconColor: infoSheet.roleColor(entry.iconColor || "", Theme.textOnSurfaceVariant)
            text: entry.text || ""
        }
    }
    Component {
        id: divider
        MenuSeparator {}
    }
    Component {
        id: plainText
        Label {
            readonly property var entry: parent ? parent.entry : ({})
            topPadding: 4
            bottomPadding: 4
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
            readonly property var entry: parent ? parent.entry : ({})
            readOnly: true
            selectByMouse: true
            text: entry.text || ""
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: Theme.bodySmall
            color: Theme.textOnSurface
        }
    }
    // One step of the initialisation and configuration lists: its number, or a check when done.
    Component {
        id: step
        RowLayout {
            readonly property var entry: parent ? parent.entry : ({})
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                implicitWidth: 28
                implicitHeight: 28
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
    // One reader of the reader sheet: a radio mark and the name, bold when selected.
    Component {
        id: reader
        ItemDelegate {
            readonly property var entry: parent ? parent.entry : ({})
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
                infoSheet.close()
                infoSheet.activated("selectReader", entry.name)
            }
        }
    }
    Component {
        id: action
        AppButton {
            readonly property var entry: parent ? parent.entry : ({})
            objectName: "sheetAction"
            iconName: HomeIcons.glyph(entry.icon || "")
            text: entry.text || ""
            onClicked: infoSheet.activated(entry.action, "")
        }
    }
}
