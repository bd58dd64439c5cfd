pragma Singleton
import QtQuick

// The width classes of the window (NavigationType) and the content inset that follows them.
QtObject {
    readonly property int railThreshold: 600
    readonly property int extendedThreshold: 1200

    // "bottom" below 600 px, "rail" from 600, "railExtended" from 1200.
    function navigationType(width) {
        if (width < railThreshold)
            return "bottom"
        return width < extendedThreshold ? "rail" : "railExtended"
    }
    function padding(width) {
        if (width < railThreshold)
            return 16
        return width < extendedThreshold ? 24 : 32
    }
}
