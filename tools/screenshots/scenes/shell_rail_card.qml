import QtQuick
import Korvena

// The shell with a card read and no PIN yet: the rail's "Status" enabled, "Explore" faint.
Item {
    AdaptiveNavigationShell {
        anchors.fill: parent
        selectedIndex: 0
        appBar: MyAppBar { }
        railActions: NavigationRailActions { appState: ({ isCardPresent: true, isPinEntered: false }) }
        body: Item { }
    }
}
