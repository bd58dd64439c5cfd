pragma Singleton
import QtQuick
import Korvena

// The Material 3 roles of both schemes and the status colours. The scheme values were computed
// once from the seed 0xFF1565C0 (tonal spot) with secondary and error overridden by Material blue
// grey and red; Qt's Material style is Material 2, so every screen takes its colours from here.
QtObject {
    id: theme

    // Follows the desktop; tests and screenshots set it directly.
    property bool dark: DesktopColorScheme.isDark

    readonly property QtObject light: QtObject {
        readonly property color primary: "#405F90"
        readonly property color textOnPrimary: "#FFFFFF"
        readonly property color primaryContainer: "#D6E3FF"
        readonly property color textOnPrimaryContainer: "#001B3D"
        readonly property color secondary: "#607D8B"
        readonly property color textOnSecondary: "#FFFFFF"
        readonly property color secondaryContainer: "#DAE2F9"
        readonly property color textOnSecondaryContainer: "#131C2B"
        readonly property color error: "#F44336"
        readonly property color textOnError: "#FFFFFF"
        readonly property color surface: "#F9F9FF"
        readonly property color textOnSurface: "#191C20"
        readonly property color surfaceVariant: "#E0E2EC"
        readonly property color textOnSurfaceVariant: "#44474E"
        readonly property color surfaceContainerLowest: "#FFFFFF"
        readonly property color surfaceContainerLow: "#F3F3FA"
        readonly property color surfaceContainer: "#EDEDF4"
        readonly property color surfaceContainerHigh: "#E7E8EE"
        readonly property color surfaceContainerHighest: "#E2E2E9"
        readonly property color outline: "#74777F"
        readonly property color outlineVariant: "#C4C6CF"
        readonly property color inverseSurface: "#2E3036"
        readonly property color inverseOnSurface: "#F0F0F7"
        readonly property color card: surfaceContainerLowest
        readonly property color shadow: Qt.rgba(0, 0, 0, 0.10)
        readonly property color pinFill: "#EEEEEE"      // grey 200
        readonly property color pinBorder: "#E0E0E0"    // grey 300
    }

    readonly property QtObject darkScheme: QtObject {
        readonly property color primary: "#A9C7FF"
        readonly property color textOnPrimary: "#08305F"
        readonly property color primaryContainer: "#274777"
        readonly property color textOnPrimaryContainer: "#D6E3FF"
        readonly property color secondary: "#607D8B"
        readonly property color textOnSecondary: "#FFFFFF"
        readonly property color secondaryContainer: "#3E4759"
        readonly property color textOnSecondaryContainer: "#DAE2F9"
        readonly property color error: "#F44336"
        readonly property color textOnError: "#FFFFFF"
        readonly property color surface: "#111318"
        readonly property color textOnSurface: "#E2E2E9"
        readonly property color surfaceVariant: "#44474E"
        readonly property color textOnSurfaceVariant: "#C4C6CF"
        readonly property color surfaceContainerLowest: "#0C0E13"
        readonly property color surfaceContainerLow: "#191C20"
        readonly property color surfaceContainer: "#1D2024"
        readonly property color surfaceContainerHigh: "#282A2F"
        readonly property color surfaceContainerHighest: "#33353A"
        readonly property color outline: "#8E9099"
        readonly property color outlineVariant: "#44474E"
        readonly property color inverseSurface: "#E2E2E9"
        readonly property color inverseOnSurface: "#2E3036"
        readonly property color card: surfaceContainerHigh
        readonly property color shadow: Qt.rgba(0, 0, 0, 0.20)
        readonly property color pinFill: "#424242"      // grey 800
        readonly property color pinBorder: "#616161"    // grey 700
    }

    readonly property QtObject scheme: dark ? darkScheme : light

    readonly property color primary: scheme.primary
    readonly property color textOnPrimary: scheme.textOnPrimary
    readonly property color primaryContainer: scheme.primaryContainer
    readonly property color textOnPrimaryContainer: scheme.textOnPrimaryContainer
    readonly property color secondary: scheme.secondary
    readonly property color textOnSecondary: scheme.textOnSecondary
    readonly property color secondaryContainer: scheme.secondaryContainer
    readonly property color textOnSecondaryContainer: scheme.textOnSecondaryContainer
    readonly property color error: scheme.error
    readonly property color textOnError: scheme.textOnError
    readonly property color surface: scheme.surface
    readonly property color textOnSurface: scheme.textOnSurface
    readonly property color surfaceVariant: scheme.surfaceVariant
    readonly property color textOnSurfaceVariant: scheme.textOnSurfaceVariant
    readonly property color surfaceContainerLowest: scheme.surfaceContainerLowest
    readonly property color surfaceContainerLow: scheme.surfaceContainerLow
    readonly property color surfaceContainer: scheme.surfaceContainer
    readonly property color surfaceContainerHigh: scheme.surfaceContainerHigh
    readonly property color surfaceContainerHighest: scheme.surfaceContainerHighest
    readonly property color outline: scheme.outline
    readonly property color outlineVariant: scheme.outlineVariant
    readonly property color inverseSurface: scheme.inverseSurface
    readonly property color inverseOnSurface: scheme.inverseOnSurface
    // Cards on the surface: a shade lighter than it in both schemes.
    readonly property color cardSurface: scheme.card

    // The status colours (the colour extension), the same in both schemes unless noted.
    readonly property color loadingColor: "#26A69A"
    readonly property color warningColor: "#FF9800"     // orange
    readonly property color surfaceColor: scheme.surface
    readonly property color shadowColor: scheme.shadow
    readonly property color activeColor: "#26A69A"
    readonly property color inactiveColor: "#FF5252"    // red accent 200
    readonly property color textOnStatusColor: "#FFFFFF"
    readonly property color pinFillColor: scheme.pinFill
    readonly property color pinBorderColor: scheme.pinBorder
    readonly property color pinFocusColor: "#2196F3"    // blue
    readonly property color successColor: "#4CAF50"     // green, the check of status tiles
    readonly property color cancelColor: "#F44336"      // red, the cross of status tiles

    // status: "active", "warning", "inactive" or "" (then `active` decides); `running` wins.
    function statusColor(status, active, running) {
        if (running)
            return Qt.rgba(loadingColor.r, loadingColor.g, loadingColor.b, 0.3)
        if (status === "active")
            return activeColor
        if (status === "warning")
            return warningColor
        if (status === "inactive")
            return inactiveColor
        return active ? activeColor : inactiveColor
    }

    // The text and icon colour on a status colour. The status colours are fixed and light, so
    // white on them stays below 4.5:1 (orange 2.2, teal 3.0, red 3.2); dark text reaches 5.4 to 7.9.
    // A running row is the teal at 30 % over the surface: the surface's own text colour.
    readonly property color textOnStatusSolid: "#191C20"
    function textOnStatus(running) {
        return running ? textOnSurface : textOnStatusSolid
    }

    // Shapes and spacing of the component themes.
    readonly property int buttonRadius: 8
    readonly property int cardRadius: 12
    readonly property int dialogRadius: 16
    readonly property int sheetRadius: 16
    readonly property int fieldRadius: 8
    readonly property int colorAnimation: 200

    // Type scale (Material 3, in pixels).
    readonly property int titleSmall: 14
    readonly property int titleMedium: 16
    readonly property int titleLarge: 22
    readonly property int bodyMedium: 14
    readonly property int bodySmall: 12
    readonly property int labelMedium: 12
    readonly property int labelLarge: 14
    readonly property string iconFont: "Material Icons"
}
