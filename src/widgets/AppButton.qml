import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Korvena

// A button as Material 3 draws it, which Qt's Material 2 style does not: "filled" (primary),
// "tonal" (secondary container) or "text" (primary text, no face); corner radius 8, no raised
// shadow, the label as written, an optional leading icon. Hover and press tint the face with the
// label's colour.
Button {
    id: control
    property string kind: "text"
    property string iconName: ""

    readonly property color contentColor: !enabled ? Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.38)
                                        : kind === "filled" ? Theme.textOnPrimary
                                        : kind === "tonal" ? Theme.textOnSecondaryContainer
                                        : Theme.primary
    readonly property color faceColor: kind === "text" ? "transparent"
                                     : !enabled ? Qt.rgba(Theme.textOnSurface.r, Theme.textOnSurface.g, Theme.textOnSurface.b, 0.12)
                                     : kind === "filled" ? Theme.primary
                                     : Theme.secondaryContainer

    flat: kind === "text"
    highlighted: kind === "filled"
    Material.elevation: 0
    font.capitalization: Font.MixedCase
    font.pixelSize: Theme.labelLarge
    font.weight: Font.Medium
    implicitHeight: 40
    leftPadding: kind === "text" ? (iconName !== "" ? 12 : 16) : (iconName !== "" ? 16 : 24)
    rightPadding: kind === "text" ? 16 : 24
    topPadding: 8
    bottomPadding: 8
    spacing: 8

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight
    Row {
        id: content
        anchors.centerIn: parent
        spacing: control.spacing
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.contentColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: control.text
            font: control.font
            color: control.contentColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    }
    background: Rectangle {
        implicitWidth: 48
        implicitHeight: 40
        radius: Theme.buttonRadius
        color: control.faceColor
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }
}
