import QtQuick
import Korvena

// The home tab: starts the local HTTP service once through the background runner and shows the
// status panel for the current application state.
Item {
    id: home

    MainScreenModel { id: actions }
    AppStateModel { id: appState }

    Component.onCompleted: actions.startBackgroundRunner()

    ResponsiveScrollableContent {
        anchors.fill: parent
        maximumWidth: 900

        AppStatus {
            width: parent.width
            appState: appState
        }
    }
}
