import QtQuick
import QtQuick.Shapes
import Korvena

// A Material icon: a glyph of the icon font by name, or one of the few outlined variants the
// font lacks, drawn from its 24 × 24 path.
Item {
    id: icon
    property string name
    property color color: Theme.textOnSurface
    property int size: 24

    implicitWidth: size
    implicitHeight: size

    readonly property var paths: ({
        "home_outlined": "M12 5.69l5 4.5V18h-2v-6H9v6H7v-7.81l5-4.5M12 3L2 12h3v8h6v-6h2v6h6v-8h3L12 3z",
        "explore_outlined": "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8zm-5.5-2.5l7.51-3.49L17.5 6.5 9.99 9.99 6.5 17.5zm5.5-6.6c.61 0 1.1.49 1.1 1.1s-.49 1.1-1.1 1.1-1.1-.49-1.1-1.1.49-1.1 1.1-1.1z"
    })
    readonly property string path: paths[name] || ""

    Text {
        visible: icon.path === ""
        anchors.centerIn: parent
        text: icon.path === "" ? icon.name : ""
        font.family: Theme.iconFont
        font.pixelSize: icon.size
        color: icon.color
    }
    Shape {
        visible: icon.path !== ""
        anchors.fill: parent
        scale: icon.size / 24
        transformOrigin: Item.TopLeft
        width: 24
        height: 24
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: icon.color
            PathSvg { path: icon.path }
        }
    }
}
