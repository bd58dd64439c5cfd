import QtQuick

// A small symbol drawn from the system font, standing in for the Material icon of the same role.
Text {
    property string glyph: ""
    property int size: 24
    text: glyph
    font.pixelSize: size
    font.family: "DejaVu Sans"
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
}
