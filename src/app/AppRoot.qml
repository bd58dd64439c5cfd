import QtQuick
import QtQuick.Controls
import Korvena

// The application's one navigator: the splash screen first, replaced for good by the main
// screen; above it the dialog host through which DialogService shows dialogs and snack bars.
Item {
    id: root
    objectName: "appRoot"

    readonly property alias navigator: navigator
    readonly property alias dialogHost: dialogHost

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: SplashScreen {
            onFinished: navigator.replace(null, mainScreen, {}, StackView.Immediate)
        }
    }

    Component {
        id: mainScreen
        MainScreen {}
    }

    DialogHost {
        id: dialogHost
        anchors.fill: parent
    }
}
