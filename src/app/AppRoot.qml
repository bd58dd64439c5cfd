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

    // Texts are taken when a screen is built: a language read only after the main screen came up
    // builds it again in that language, on the tab it was on (the home tab afresh).
    Connections {
        target: LocaleController
        function onLanguageChanged() {
            const current = navigator.currentItem
            if (current && current.objectName === "mainScreen")
                navigator.replace(null, mainScreen, { selectedIndex: current.selectedIndex }, StackView.Immediate)
        }
    }

    DialogHost {
        id: dialogHost
        anchors.fill: parent
    }
}
