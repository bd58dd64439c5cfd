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

    Component {
        id: hostComponent
        DialogHost { anchors.fill: parent }
    }
    SignalSpy { id: statusSpy; signalName: "showStatus" }
    SignalSpy { id: exploreSpy; signalName: "exploreData" }

    TestCase {
        name: "Shell"
        when: windowShown

        function cleanup() {
            TestHelper.setActiveNotifications(0)
            TestHelper.setCardState(false, false)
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

        function test_railActions_data() {
            return [
                { tag: "no card", card: false, pin: false, status: false, explore: false },
                { tag: "card", card: true, pin: false, status: true, explore: false },
                { tag: "card and PIN", card: true, pin: true, status: true, explore: true },
            ]
        }
        function test_railActions(data) {
            TestHelper.setCardState(data.card, data.pin)
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            const actions = findChild(main, "railActions")
            const status = findChild(actions, "railStatus")
            const explore = findChild(actions, "railExplore")
            tryCompare(status, "enabled", data.status)
            compare(explore.enabled, data.explore)
            compare(status.label, "Status")
            compare(explore.label, "Explore")
            verify(findChild(actions, "railActionsDivider").visible)
            for (const row of [status, explore]) {
                compare(row.width, 180)
                // Disabled rows: icon and label at 38 % opacity.
                fuzzyCompare(row.contentItem.opacity, row.enabled ? 1.0 : 0.38, 0.001)
                compare(row.contentItem.children[0].size, 24)
            }
            // Below the destinations, at the foot of the rail.
            verify(status.mapToItem(main, 0, 0).y > findChild(main, "railItem2").mapToItem(main, 0, 0).y)

            statusSpy.target = actions
            exploreSpy.target = actions
            statusSpy.clear()
            exploreSpy.clear()
            mouseClick(status)
            mouseClick(explore)
            compare(statusSpy.count, data.status ? 1 : 0)
            compare(exploreSpy.count, data.explore ? 1 : 0)
        }

        function test_railActionHandlers() {
            const host = createTemporaryObject(hostComponent, root)
            TestHelper.setCardState(true, true)
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            const explore = findChild(main, "railExplore")
            tryCompare(explore, "enabled", true)
            mouseClick(explore)
            tryCompare(host, "openCount", 1)
            verify(host.openDialogs[0].objectName === "exploreDataDialog")
            host.openDialogs[0].close()
            tryCompare(host, "openCount", 0)
            // No card environment: the status record cannot be read and nothing is shown.
            mouseClick(findChild(main, "railStatus"))
            wait(300)
            compare(host.openCount, 0)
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
