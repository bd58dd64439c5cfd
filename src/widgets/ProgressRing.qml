import QtQuick
import QtQuick.Shapes
import Korvena

// A circular progress display: the arc of `progress` (0 to 1), or a turning arc when progress
// is below 0 (none given).
Item {
    id: ring
    property real progress: -1
    property color color: Theme.textOnStatusColor
    property real lineWidth: 3
    readonly property bool indeterminate: progress < 0

    implicitWidth: 24
    implicitHeight: 24

    Shape {
        id: shape
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring.width / 2 - ring.lineWidth
                radiusY: ring.height / 2 - ring.lineWidth
                startAngle: -90
                sweepAngle: ring.indeterminate ? 270 : 360 * Math.max(0, Math.min(1, ring.progress))
            }
        }
        RotationAnimator on rotation {
            running: ring.indeterminate && ring.visible
            from: 0
            to: 360
            duration: 1200
            loops: Animation.Infinite
        }
    }
}
