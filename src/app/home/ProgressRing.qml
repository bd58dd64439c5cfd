import QtQuick
import QtQuick.Shapes

// A circular progress display: an arc for 0..1, a turning quarter arc when no progress is given.
Item {
    id: ring
    property real progress: -1
    property color color: "white"
    property real lineWidth: 3
    readonly property bool indeterminate: progress < 0

    Shape {
        anchors.fill: parent
        antialiasing: true
        layer.enabled: true
        layer.samples: 4
        rotation: 0
        RotationAnimation on rotation {
            running: ring.indeterminate && ring.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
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
                sweepAngle: ring.indeterminate ? 90 : 360 * Math.max(0, Math.min(1, ring.progress))
            }
        }
    }
}
