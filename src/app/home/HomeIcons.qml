pragma Singleton
import QtQuick

// The icon-font glyph for each icon name the home view models use.
QtObject {
    readonly property var glyphs: ({
        "usb": "usb",
        "sim_card": "sim_card",
        "money": "payments",
        "key": "vpn_key",
        "folder": "folder",
        "settings": "settings",
        "wifi": "wifi",
        "wifi_off": "wifi_off",
        "wifi_error": "signal_wifi_statusbar_connected_no_internet_4",
        "cellular": "signal_cellular_alt",
        "cellular_no_internet": "signal_cellular_connected_no_internet_4_bar",
        "cable": "cable",
        "network_check": "network_check",
        "bluetooth": "bluetooth",
        "http": "http",
        "timer": "timer",
        "cloud_sync": "cloud_sync",
        "check_circle": "check_circle",
        "cancel": "cancel",
        "warning": "warning",
        "info": "info",
        "lock": "lock",
        "done": "done",
        "error": "error",
        "pending": "pending",
        "link": "link",
        "computer": "computer",
        "refresh": "refresh",
        "event": "event",
        "event_busy": "event_busy",
        "badge": "badge",
        "numbers": "tag",
        "lan": "lan",
        "public": "public"
    })

    function glyph(name) { return glyphs[name] || name }
}
