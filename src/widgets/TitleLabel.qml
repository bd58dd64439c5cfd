import QtQuick
import QtQuick.Controls
import Korvena

// A section label in the theme's title style of its size (the Label widget of the screens;
// QtQuick.Controls already has a Label). size: "small", "medium" (the one in use) or "large".
Label {
    property string size: "medium"
    font.pixelSize: size === "small" ? Theme.titleSmall : size === "large" ? Theme.titleLarge : Theme.titleMedium
    font.weight: size === "large" ? Font.Normal : Font.Medium
    color: Theme.textOnSurface
    wrapMode: Text.Wrap
}
