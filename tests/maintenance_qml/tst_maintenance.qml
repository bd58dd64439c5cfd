import QtQuick
import QtQuick.Controls
import QtTest
import Korvena
import Korvena.Testing

Item {
    id: root
    width: 900
    height: 700

    MyAppBar { id: bar; width: parent.width; selectedIndex: 0; isHomeSelected: true }
    DialogHost { id: shellDialogs; anchors.fill: parent }
    readonly property var dialogs: bar.dialogs

    // Menu order with the three dividers.
    readonly property var order: ["restartServices", "", "notifyOnline", "", "installCommands", "startLocalAudit", "",
                                  "createTestInvoice", "previewLastInvoice", "readLastInvoiceFromCard", "exploreData", "status"]

    TestCase {
        name: "MaintenanceMenu"
        when: windowShown

        function entry(name) {
            const menu = bar.actionsMenu
            for (let i = 0; i < menu.count; ++i) {
                const item = menu.itemAt(i)
                if (item && item.objectName === "menu_" + name)
                    return item
            }
            return null
        }
        function enabledEntries() {
            const on = []
            for (const name of root.order) {
                if (name !== "" && entry(name).enabled)
                    on.push(name)
            }
            return on
        }
        function choose(name) {
            bar.actionsMenu.open()
            tryCompare(bar.actionsMenu, "opened", true)
            const item = entry(name)
            verify(item.enabled, name)
            mouseClick(item)
            tryCompare(bar.actionsMenu, "visible", false)
        }
        function openText() {
            const open = shellDialogs.openDialogs
            return open.length > 0 && open[open.length - 1].objectName === "textDialog" ? open[open.length - 1] : null
        }
        function closeTextDialog(expected) {
            tryVerify(() => openText() !== null && openText().opened, 3000)
            const message = openText().args.message
            verify(expected.endsWith("*") ? message.startsWith(expected.slice(0, -1)) : message === expected, message)
            openText().close()
            tryCompare(shellDialogs, "openCount", 0)
        }

        function test_1_twelveEntriesInOrderAndEnabledByCardAndPin() {
            compare(bar.actionsMenu.count, 12)
            for (let i = 0; i < root.order.length; ++i) {
                if (root.order[i] === "")
                    verify(bar.actionsMenu.itemAt(i) instanceof MenuSeparator, "divider at " + i)
                else
                    compare(bar.actionsMenu.itemAt(i).objectName, "menu_" + root.order[i])
            }
            TestControl.setCardState(false, false)
            tryCompare(bar.model, "isCardPresent", false)
            compare(enabledEntries(), ["restartServices", "startLocalAudit"])
            TestControl.setCardState(true, false)
            tryCompare(bar.model, "isCardPresent", true)
            compare(enabledEntries(), ["restartServices", "startLocalAudit", "status"])
            TestControl.setCardState(true, true)
            tryCompare(bar.model, "isPinEntered", true)
            compare(enabledEntries().length, 9)
        }

        function test_2_eachHandlerFromTheMenu() {
            TestControl.setCardState(true, true)
            tryCompare(bar.model, "isPinEntered", true)

            choose("restartServices")
            tryVerify(() => dialogs.lastConfirmDialog !== null && dialogs.lastConfirmDialog.opened)
            compare(dialogs.lastConfirmDialog.title, "Confirm Restart")
            dialogs.lastConfirmDialog.accept()
            closeTextDialog("Services restarted successfully")
            verify(TestControl.calls.indexOf("restart") >= 0)

            choose("notifyOnline")
            tryCompare(shellDialogs.snackBars, "currentText", "Online status notified successfully")
            verify(TestControl.calls.indexOf("notify") >= 0)

            TestControl.setPickedPath(TestControl.writeFile("ABCD1234.commands",
                '[{"commandId":"0a1b2c3d-0000-4000-8000-00000000000a","type":1,"payload":"https://time.test"}]'))
            choose("installCommands")
            closeTextDialog("Successfully imported 1 commands")
            verify(TestControl.calls.indexOf("commands") >= 0)

            choose("startLocalAudit")
            closeTextDialog("No audit packages to export")

            choose("readLastInvoiceFromCard")
            closeTextDialog("Failed to read from card: *")

            choose("exploreData")
            tryCompare(shellDialogs, "openCount", 1)
            const explorer = shellDialogs.openDialogs[0]
            compare(explorer.objectName, "exploreDataDialog")
            tryCompare(explorer.viewModel, "errorMessage", "Environment not initialized")
            explorer.close()
            tryCompare(shellDialogs, "openCount", 0)

            // A test invoice refused without a card environment says why.
            choose("createTestInvoice")
            closeTextDialog("Failed to create test invoice: Exception: Env is not initialized")
            // Nothing to show without a card environment, and no failure either.
            choose("previewLastInvoice")
            choose("status")
            wait(50)
            compare(shellDialogs.openCount, 0)
        }

        function test_3_linksAndErrorLogExportOnTheAboutTab() {
            bar.selectedIndex = 2; bar.isHomeSelected = false
            compare(bar.linksMenu.count, 3)
            bar.model.openLinkByName("apiDocs")
            bar.model.openLinkByName("website")
            tryCompare(Links.opened, "length", 2)
            compare(Links.opened[0], "http://localhost:8080/docs")
            compare(Links.opened[1], "https://korvena.example")

            bar.model.exportErrorLogs()
            tryVerify(() => dialogs.lastRangeDialog !== null && dialogs.lastRangeDialog.opened)
            dialogs.lastRangeDialog.accept()
            closeTextDialog("No logs found in selected date range")
            bar.selectedIndex = 0; bar.isHomeSelected = true
        }
    }

    TestCase {
        name: "Screens"
        when: windowShown

        Component { id: notificationsComponent; NotificationsScreen { width: 800; height: 600 } }
        Component { id: aboutComponent; AboutScreen { width: 599; height: 800 } }

        // The toolkit's own choosers, as "Install commands" and "Start local Audit" open them: each
        // is shown (its QML loads, nothing crashes) and cancelling answers "nothing chosen".
        function test_realFileAndFolderChoosersOpenAndCancel_data() {
            return [ { tag: "file", folder: false }, { tag: "folder", folder: true } ]
        }
        function test_realFileAndFolderChoosersOpenAndCancel(data) {
            dialogs.lastChooser = null
            TestControl.openRealChooser(data.folder)
            tryVerify(() => dialogs.lastChooser !== null || TestControl.chooserOutcome !== "", 5000)
            verify(TestControl.chooserOutcome === "", TestControl.chooserOutcome)
            tryCompare(dialogs.lastChooser, "visible", true)
            dialogs.lastChooser.reject()
            tryCompare(TestControl, "chooserOutcome", "none")
        }

        function test_notificationsClearAllLeavesTheHistory() {
            TestControl.raiseNotifications()
            const screen = createTemporaryObject(notificationsComponent, root)
            compare(screen.viewModel.activeTabTitle, "Active (3)")
            compare(screen.viewModel.badgeText, "3")
            mouseClick(findChild(screen, "clearAll"))
            compare(screen.viewModel.activeTabTitle, "Active (0)")
            compare(screen.viewModel.badgeText, "")
            compare(screen.viewModel.historyTabTitle, "History (3)")
        }

        function test_aboutShowsVersionAndNoReaders() {
            const screen = createTemporaryObject(aboutComponent, root)
            compare(findChild(screen, "versionValue").text, "1.0.0")
            tryCompare(findChild(screen, "noReaders"), "visible", true)
        }
    }
}
