import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Korvena
import KorvenaTest

Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: rowComponent
        ProgressStatusIndicator { width: 300; title: "Row"; iconName: "credit_card" }
    }
    Component {
        id: sheetComponent
        BottomSheet {
            id: sheet
            property int count: 5
            BottomSheetContent {
                maximumHeight: sheet.maximumHeight
                onCloseRequested: sheet.close()
                header: BottomSheetHeader { icon: "info"; title: "Sheet" }
                Repeater {
                    model: sheet.count
                    LabelValueTile { label: "Label " + index; value: "Value " + index }
                }
            }
        }
    }

    Component {
        id: tilesComponent
        Column {
            width: 400
            LabelValueTile { objectName: "copyTile"; icon: "tag"; label: "Device UID"; value: "ABCD1234"; copyable: true }
            LabelValueTile { objectName: "plainTile"; icon: "code"; label: "Protocol Version"; value: "3.0" }
            InfoTile { objectName: "infoLine"; text: "Time is synchronised" }
        }
    }

    TestCase {
        name: "Widgets"

        function luminance(c) {
            const f = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
        }
        function over(c, base) {
            return Qt.rgba(c.r * c.a + base.r * (1 - c.a), c.g * c.a + base.g * (1 - c.a), c.b * c.a + base.b * (1 - c.a), 1)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        // Every status text on its colour reaches 4.5:1, in both themes; the colours stay the
        // fixed ones.
        function test_statusTextContrast_data() {
            let rows = []
            for (const dark of [false, true])
                for (const status of ["active", "warning", "inactive", "running"])
                    rows.push({ tag: status + (dark ? " dark" : " light"), dark: dark, status: status })
            return rows
        }
        function test_statusTextContrast(data) {
            Theme.dark = data.dark
            const running = data.status === "running"
            const row = createTemporaryObject(rowComponent, root, { status: running ? "" : data.status, active: true })
            const face = over(Theme.statusColor(running ? "" : data.status, true, running), Theme.surface)
            const ratio = contrast(Theme.textOnStatus(running), face)
            Theme.dark = false
            verify(ratio >= 4.5, ratio.toFixed(2))
            verify(Qt.colorEqual(Theme.statusColor("active", false, false), "#26A69A"))
            verify(Qt.colorEqual(Theme.statusColor("warning", false, false), "#FF9800"))
            verify(Qt.colorEqual(Theme.statusColor("inactive", false, false), "#FF5252"))
        }

        // One control style: Material 3 filled, tonal and text buttons, radius 8, flat, the
        // label as written.
        function test_buttonKinds_data() {
            return [
                { tag: "filled", kind: "filled", face: Theme.primary, content: Theme.textOnPrimary },
                { tag: "tonal", kind: "tonal", face: Theme.secondaryContainer, content: Theme.textOnSecondaryContainer },
                { tag: "text", kind: "text", face: "transparent", content: Theme.primary },
            ]
        }
        function test_buttonKinds(data) {
            const button = createTemporaryQmlObject("import Korvena; AppButton { text: 'Export' }", root)
            button.kind = data.kind
            waitForRendering(button)
            verify(Qt.colorEqual(button.background.color, data.face), String(button.background.color))
            verify(Qt.colorEqual(button.contentColor, data.content))
            compare(button.background.radius, 8)
            compare(button.font.capitalization, Font.MixedCase)
            compare(button.Material.elevation, 0)
            compare(button.implicitHeight, 40)
        }

        function test_notificationButtonsCarryTheirIcons() {
            TestHelper.setActiveNotifications(2)
            const screen = createTemporaryQmlObject("import Korvena; NotificationsScreen { anchors.fill: parent }", root)
            waitForRendering(screen)
            for (const [name, icon] of [["clearNonPersistent", "clear_all"], ["clearAll", "delete_sweep"]]) {
                const button = findChild(screen, name)
                compare(button.iconName, icon)
                compare(button.kind, "text")
                verify(Qt.colorEqual(button.contentColor, Theme.primary))
            }
            const history = findChild(screen, "clearHistory")
            compare(history.iconName, "clear")
            verify(Qt.colorEqual(history.contentColor, Theme.primary))
            TestHelper.setActiveNotifications(0)
        }

        // A tile with a copy button is as tall as one without; info lines start where the
        // values do.
        function test_tilesLineUp() {
            const column = createTemporaryObject(tilesComponent, root)
            waitForRendering(column)
            const copy = findChild(column, "copyTile")
            const plain = findChild(column, "plainTile")
            verify(findChild(copy, "copyButton").visible)
            compare(copy.height, plain.height)
            // The value starts below the label's text, in both.
            for (const tile of [copy, plain]) {
                const label = findChild(tile, "tileLabel")
                const value = findChild(tile, "tileValue")
                const labelBottom = label.mapToItem(tile, 0, label.height).y
                verify(value.y + value.topPadding >= labelBottom, value.y + " " + labelBottom)
            }
            const value = findChild(plain, "tileValue")
            const valueX = value.mapToItem(column, value.leftPadding, 0).x
            const info = findChild(column, "infoLine")
            const text = findChild(info, "infoText")
            compare(text.mapToItem(column, 0, 0).x, valueX)
        }
        when: windowShown

        function test_responsivePadding_data() {
            return [
                { tag: "0", width: 0, padding: 16, type: "bottom" },
                { tag: "599", width: 599, padding: 16, type: "bottom" },
                { tag: "600", width: 600, padding: 24, type: "rail" },
                { tag: "1199", width: 1199, padding: 24, type: "rail" },
                { tag: "1200", width: 1200, padding: 32, type: "railExtended" },
                { tag: "2000", width: 2000, padding: 32, type: "railExtended" },
            ]
        }
        function test_responsivePadding(data) {
            compare(Responsive.padding(data.width), data.padding)
            compare(Responsive.navigationType(data.width), data.type)
        }

        function test_responsiveContentWidth_data() {
            return [
                { tag: "599", width: 599, content: 599 - 32 },
                { tag: "800", width: 800, content: 800 - 48 },
                { tag: "1200", width: 1200, content: 900 - 64 },
            ]
        }
        function test_responsiveContentWidth(data) {
            const frame = createTemporaryQmlObject(
                "import QtQuick; import Korvena; ResponsiveScrollableContent { height: 400; Rectangle { width: parent.width; height: 50 } }", root)
            frame.layoutWidth = data.width
            frame.width = data.width
            compare(frame.contentWidth, data.content)
            const scroll = findChild(frame, "responsiveScroll")
            // Centred from 600 px on.
            compare(scroll.x, (data.width - scroll.width) / 2)
        }

        function test_statusColours_data() {
            return [
                { tag: "active status", status: "active", active: false, colour: Theme.activeColor },
                { tag: "warning with active false is orange", status: "warning", active: false, colour: Theme.warningColor },
                { tag: "inactive status", status: "inactive", active: true, colour: Theme.inactiveColor },
                { tag: "no status, active", status: "", active: true, colour: Theme.activeColor },
                { tag: "no status, not active", status: "", active: false, colour: Theme.inactiveColor },
            ]
        }
        function test_statusColours(data) {
            const row = createTemporaryObject(rowComponent, root, { status: data.status, active: data.active })
            verify(Qt.colorEqual(row.statusColor, data.colour))
            verify(!row.running)
            verify(findChild(row, "statusIcon").visible)
        }

        function test_rowFollowingAnotherOperationStaysTappable() {
            // pinVerification (2) while nothing runs: normal colours, icon, taps reach the callback.
            const row = createTemporaryObject(rowComponent, root, { operation: 2, active: true })
            waitForRendering(row)
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'tapped' }", root)
            spy.target = row
            mouseClick(row)
            compare(spy.count, 1)
            verify(Qt.colorEqual(row.statusColor, Theme.activeColor))
        }

        function test_progressRing() {
            const ring = createTemporaryQmlObject("import Korvena; ProgressRing { width: 24; height: 24 }", root)
            verify(ring.indeterminate)
            ring.progress = 0.5
            verify(!ring.indeterminate)
        }

        function test_sheetHeightLimit_data() {
            return [ { tag: "few", count: 3, scrolls: false }, { tag: "many", count: 60, scrolls: true } ]
        }
        function test_sheetHeightLimit(data) {
            const sheet = createTemporaryObject(sheetComponent, root, { count: data.count })
            sheet.open()
            tryCompare(sheet, "opened", true)
            verify(sheet.height <= root.height * 0.9 + 0.5)
            const scroll = findChild(sheet.contentItem, "sheetScroll")
            compare(scroll.contentHeight > scroll.height + 1, data.scrolls)
            const close = findChild(sheet.contentItem, "sheetCloseButton")
            verify(close.visible)
            // The close button stays inside the sheet, below the scrolling children.
            const bottom = close.mapToItem(sheet.contentItem, 0, close.height).y
            verify(bottom <= sheet.height + 0.5)
            mouseClick(close)
            tryCompare(sheet, "visible", false)
        }

        function test_badgeInBottomBar() {
            root.width = 599
            const main = createTemporaryQmlObject("import Korvena; MainScreen { anchors.fill: parent }", root)
            waitForRendering(main)
            const badge = findChild(findChild(main, "bottomItem1"), "notificationBadge")
            TestHelper.setActiveNotifications(3)
            tryCompare(badge, "text", "3")
            const text = findChild(badge, "badgeText")
            compare(text.font.pixelSize, 10)
            compare(text.font.bold, true)
            TestHelper.setActiveNotifications(0)
            tryCompare(badge, "visible", false)
            root.width = 1000
        }
    }
}
