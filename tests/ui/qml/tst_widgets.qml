import QtQuick
import QtQuick.Controls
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

    TestCase {
        name: "Widgets"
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
            TestHelper.setActiveNotifications(0)
            tryCompare(badge, "visible", false)
            root.width = 1000
        }
    }
}
