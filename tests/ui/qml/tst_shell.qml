import QtQuick
import QtQuick.Controls
import QtTest
import Korvena
import KorvenaTest

Item {
    id: root
    width: 1400
    height: 900

    Component {
        id: mainScreen
        MainScreen { anchors.fill: parent }
    }

    TestCase {
        name: "Shell"
        when: windowShown

        function cleanup() {
            TestHelper.setActiveNotifications(0)
            root.width = 1400
        }

        function test_widthClasses_data() {
            return [
                { tag: "599", width: 599, bottom: true, inset: 16 },
                { tag: "600", width: 600, bottom: false, inset: 24 },
                { tag: "1199", width: 1199, bottom: false, inset: 24 },
                { tag: "1200", width: 1200, bottom: false, inset: 32 },
            ]
        }
        function test_widthClasses(data) {
            root.width = data.width
            tryCompare(root.Window.window, "width", data.width)
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            compare(findChild(main, "bottomBar").visible, data.bottom)
            const rail = findChild(main, "navigationRail")
            compare(rail.visible, !data.bottom)
            compare(findChild(main, "railActions").visible, !data.bottom)
            if (!data.bottom) {
                compare(rail.width, 180)
                // Labelled items: the label sits right of the icon.
                const item = findChild(main, "railItem1")
                verify(item.visible)
                verify(item.width > 150)
            }
            const column = findChild(findChild(main, "homeTab"), "responsiveColumn")
            compare(column.x, data.inset)
        }

        function test_badge() {
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            const badge = findChild(findChild(main, "railItem1"), "notificationBadge")
            verify(badge !== null)
            compare(badge.visible, false)
            TestHelper.setActiveNotifications(8)
            tryCompare(badge, "text", "8")
            verify(badge.visible)
            TestHelper.setActiveNotifications(0)
            tryCompare(badge, "visible", false)
            compare(main.selectedIndex, 0)
        }

        function test_badgeText_data() {
            return [
                { tag: "0", count: 0, text: "" },
                { tag: "1", count: 1, text: "1" },
                { tag: "9", count: 9, text: "9" },
                { tag: "10", count: 10, text: "9+" },
                { tag: "42", count: 42, text: "9+" },
            ]
        }
        function test_badgeText(data) {
            const badge = createTemporaryQmlObject("import Korvena; NotificationBadge {}", root)
            badge.count = data.count
            compare(badge.text, data.text)
            compare(badge.visible, data.text !== "")
        }

        function test_aboutRebuiltOnEntryAndExit() {
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            compare(main.aboutBuilds, 1)
            mouseClick(findChild(main, "railItem2"))
            tryCompare(main, "selectedIndex", 2)
            compare(main.aboutBuilds, 2)
            mouseClick(findChild(main, "railItem1"))
            tryCompare(main, "selectedIndex", 1)
            compare(main.aboutBuilds, 3)
            mouseClick(findChild(main, "railItem0"))
            tryCompare(main, "selectedIndex", 0)
            compare(main.aboutBuilds, 3)
        }
    }
}
