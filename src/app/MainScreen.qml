import QtQuick
import QtQuick.Layouts
import Korvena

// The three tabs in the adaptive shell. All tabs are built at once; the About tab is built
// afresh each time it is entered and each time it is left.
Item {
    id: main
    objectName: "mainScreen"

    property int selectedIndex: 0
    // Counts the About builds, so tests can see the rebuilds.
    property int aboutBuilds: 0
    property bool aboutSelected: false

    AppStateModel { id: appState }
    MainScreenModel { id: actions }

    onSelectedIndexChanged: {
        const selected = selectedIndex === 2
        if (selected === aboutSelected)
            return
        aboutSelected = selected
        aboutLoader.active = false
        aboutLoader.active = true
    }

    AdaptiveNavigationShell {
        id: shell
        anchors.fill: parent
        selectedIndex: main.selectedIndex
        onDestinationSelected: index => main.selectedIndex = index

        appBar: MyAppBar {
            isHomeSelected: main.selectedIndex === 0
            appState: appState
            selectedIndex: main.selectedIndex
        }
        railActions: NavigationRailActions {
            appState: appState
            onShowStatus: actions.showStatus()
            onExploreData: actions.exploreData()
        }
        body: StackLayout {
            objectName: "tabStack"
            currentIndex: main.selectedIndex

            HomeScreen {
                objectName: "homeTab"
            }
            NotificationsScreen {
                objectName: "notificationsTab"
            }
            Loader {
                id: aboutLoader
                objectName: "aboutTab"
                sourceComponent: AboutScreen {}
                onLoaded: main.aboutBuilds += 1
            }
        }
    }
}
