import QtQuick
import QtQuick.Controls
import QtTest
import Korvena

// The error-log export's date picker: the program's language whatever the window's locale,
// readable in both themes, the chosen day and today marked, days beyond the range disabled,
// and a Cancel that changes nothing.
Item {
    id: root
    width: 800
    height: 700

    Component {
        id: dialogComponent
        // The window's locale is another language than the program's.
        ErrorLogExportDialog { locale: Qt.locale("de_DE") }
    }

    TestCase {
        name: "DatePicker"
        when: windowShown

        function cleanup() {
            LocaleController.setLanguage("en")
            Theme.dark = false
        }

        function openPicker(forStart) {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.open()
            tryCompare(dialog, "opened", true)
            dialog.picker.show(forStart)
            tryCompare(dialog.picker, "opened", true)
            return dialog
        }
        function cells(dialog) {
            const grid = findChild(dialog.picker.contentItem, "monthGrid")
            let found = []
            const items = grid.contentItem.children
            for (let i = 0; i < items.length; ++i)
                if (items[i].isChosen !== undefined)
                    found.push(items[i])
            return found
        }
        function weekdayTexts(dialog) {
            const row = findChild(dialog.picker.contentItem, "weekdays")
            let texts = []
            const items = row.contentItem.children
            for (let i = 0; i < items.length; ++i)
                if (items[i].text !== undefined)
                    texts.push(items[i].text)
            return texts
        }
        function luminance(c) {
            const f = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }

        function test_namesFollowTheProgramsLanguage_data() {
            return [
                { tag: "English", language: "en", monday: "Mon", month: /^[A-Z][a-z]+ \d{4}$/ },
                { tag: "Serbian", language: "sr", monday: "pon", month: /^[a-zčćšžđ]+ \d{4}$/ },
            ]
        }
        function test_namesFollowTheProgramsLanguage(data) {
            LocaleController.setLanguage(data.language)
            const dialog = openPicker(false)
            const days = weekdayTexts(dialog)
            compare(days.length, 7)
            verify(days.indexOf(data.monday) >= 0, days.join(" "))
            verify(days.indexOf("Mo") < 0 && days.indexOf("Mo.") < 0, days.join(" "))
            const title = findChild(dialog.picker.contentItem, "monthTitle").text
            verify(data.month.test(title), title)
            compare(title, Qt.locale(data.language === "sr" ? "sr_Latn_RS" : "en_US").standaloneMonthName(dialog.model.today.getMonth())
                           + " " + dialog.model.today.getFullYear())
        }

        function test_readableInBothThemes_data() {
            return [ { tag: "light", dark: false }, { tag: "dark", dark: true } ]
        }
        function test_readableInBothThemes(data) {
            Theme.dark = data.dark
            const dialog = openPicker(false)
            const face = dialog.picker.background.color
            const row = findChild(dialog.picker.contentItem, "weekdays")
            const label = row.contentItem.children[0]
            verify(contrast(label.color, face) >= 4.5, "weekday row " + contrast(label.color, face).toFixed(2))
            const title = findChild(dialog.picker.contentItem, "monthTitle")
            verify(contrast(title.color, face) >= 4.5)
        }

        function test_chosenDayTodayAndDisabledDays() {
            const dialog = openPicker(true)
            const picker = dialog.picker
            // The start picker opens on the start date (30 days ago), chosen and filled.
            let chosen = cells(dialog).filter(c => c.isChosen)
            compare(chosen.length, 1)
            compare(chosen[0].model.day, dialog.model.startDate.getDate())
            compare(chosen[0].children[0].visible, true)
            compare(chosen[0].children[0].color, Theme.primary)
            // Today's month: today ringed; the days after it (beyond the end date) disabled and
            // not taken when clicked; other months' days not shown.
            const today = dialog.model.today
            while (picker.month !== today.getMonth())
                picker.step(1)
            wait(0)
            const all = cells(dialog)
            const todayCell = all.filter(c => c.isToday)
            compare(todayCell.length, 1)
            compare(todayCell[0].children[0].border.width, 1)
            compare(todayCell[0].children[1].color, Theme.primary)
            for (const cell of all) {
                const label = cell.children[1]
                if (!cell.inMonth) {
                    compare(label.visible, false)
                    continue
                }
                const later = cell.model.day > today.getDate()
                compare(cell.selectable, !later)
                compare(label.opacity, later ? 0.38 : 1.0)
            }
            const before = dialog.model.startDate
            const disabled = all.filter(c => c.inMonth && !c.selectable)
            if (disabled.length > 0) {
                mouseClick(disabled[0])
                compare(picker.opened, true)
                compare(dialog.model.startDate, before)
            }
        }

        // "Export" is a filled button 24 px in from the dialog's edges, "Cancel" a text button.
        function test_exportButtonStandsInFromTheEdge() {
            const dialog = openPicker(true)
            dialog.picker.close()
            const confirm = findChild(dialog.footer, "exportConfirm")
            compare(confirm.kind, "filled")
            compare(findChild(dialog.footer, "exportCancel").kind, "text")
            const right = confirm.mapToItem(dialog.background, confirm.width, confirm.height)
            fuzzyCompare(dialog.background.width - right.x, 24, 1)
            verify(dialog.background.height - right.y >= 16, dialog.background.height - right.y)
        }

        function test_cancelChangesNothing() {
            const dialog = openPicker(true)
            const before = dialog.model.startDate
            const picker = dialog.picker
            picker.step(-1)
            mouseClick(findChild(picker.contentItem, "pickerCancel"))
            tryCompare(picker, "visible", false)
            compare(dialog.model.startDate, before)
            compare(dialog.visible, true)
        }
    }
}
