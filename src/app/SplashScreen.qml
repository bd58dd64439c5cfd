import QtQuick
import QtQuick.Controls
import Korvena

// A spinner and the status text under it, nothing else; its course starts after the first frame.
Page {
    id: splash
    objectName: "splashScreen"
    signal finished()

    readonly property alias model: splashModel
    readonly property string statusText: splashModel.phase === SplashModel.Waiting ? "..."
                                         : splashModel.phase === SplashModel.Initializing ? qsTr("Initializing system...")
                                         : ""

    background: Rectangle { color: Theme.surface }

    SplashModel {
        id: splashModel
        onFinished: splash.finished()
    }

    Connections {
        target: splash.Window.window
        function onFrameSwapped() { splashModel.start() }
    }

    Component.onDestruction: splashModel.shown = false
    StackView.onRemoved: splashModel.shown = false

    Column {
        anchors.centerIn: parent
        spacing: 16

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: true
        }
        Label {
            objectName: "splashStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            text: splash.statusText
            color: Theme.textOnSurfaceVariant
            font.pixelSize: Theme.bodyMedium
        }
    }
}
