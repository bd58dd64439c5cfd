import QtQuick
import QtQuick.Controls
import QtTest
import Korvena

// The PIN dialog as the dialog host shows it: submission rules, typing, and its colours by pixel.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: dialogComponent
        PinInputDialog {}
    }

    TestCase {
        name: "PinInputDialog"
        when: windowShown

        // The program's texts (English plural forms among them) are in place from the start.
        function initTestCase() { LocaleController.setLanguage("en") }
        function cleanup() { Theme.dark = false }

        function openDialog(args) {
            const dialog = createTemporaryObject(dialogComponent, root, { args: args })
            dialog.open()
            tryCompare(dialog, "opened", true)
            const field = findChild(dialog.contentItem, "pinField")
            tryVerify(() => findChild(field, "pinInput").activeFocus)
            return dialog
        }
        function type(text) {
            for (let i = 0; i < text.length; ++i)
                keyClick(text[i])
        }
        function input(dialog) { return findChild(findChild(dialog.contentItem, "pinField"), "pinInput") }

        function test_fourDigitsSubmitAtOnceWithThreeAttempts() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 3 })
            compare(findChild(dialog.contentItem, "attemptsText").text, "3 attempts remaining")
            type("123")
            verify(dialog.opened)
            compare(dialog.answer, undefined)
            type("4")
            compare(dialog.answer, "1234")
            tryCompare(dialog, "visible", false)
        }

        function test_lastAttemptWaitsForConfirm() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 1 })
            compare(findChild(dialog.contentItem, "attemptsText").text,
                    "1 attempt remaining\nNext incorrect PIN will lock the card")
            compare(findChild(dialog.contentItem, "attemptsIcon").name, "lock")
            const confirm = findChild(dialog.contentItem, "confirmButton")
            type("9876")
            compare(dialog.answer, undefined)
            keyClick(Qt.Key_Return)
            compare(dialog.answer, undefined)
            verify(confirm.visible)
            keyClick(Qt.Key_Backspace)
            verify(!confirm.visible)
            type("5")
            verify(confirm.visible)
            mouseClick(confirm)
            compare(dialog.answer, "9875")
            tryCompare(dialog, "visible", false)
        }

        function test_lettersAreDroppedAndEnterAfterThreeDigitsDoesNothing() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 3 })
            type("1a2b")
            compare(dialog.model.text, "12")
            compare(input(dialog).text, "12")
            type("3")
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            compare(dialog.answer, undefined)
            verify(dialog.opened)
            compare(dialog.model.text, "123")
        }

        function test_firstKeystrokeClearsTheError() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 2,
                                        errorMessage: "Wrong PIN code. 2 attempts remaining" })
            const text = findChild(dialog.contentItem, "attemptsText")
            compare(text.text, "Wrong PIN code. 2 attempts remaining")
            compare(findChild(dialog.contentItem, "attemptsIcon").name, "warning")
            verify(dialog.model.errorBorders)
            type("1")
            verify(!dialog.model.errorBorders)
            compare(text.text, "2 attempts remaining")
            compare(dialog.model.boxTone, "warning")
        }

        function test_closeCancels() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 3 })
            type("12")
            mouseClick(findChild(dialog.contentItem, "closeButton"))
            compare(dialog.answer, undefined)
            tryCompare(dialog, "visible", false)
        }

        // Pixels: the attempts box is its tone at 10 % over the dialog, the cells are filled and
        // bordered in the theme's PIN colours, the focused one in blue, the others red after an error.
        function blend(over, under, alpha) {
            return Qt.rgba(over.r * alpha + under.r * (1 - alpha), over.g * alpha + under.g * (1 - alpha),
                           over.b * alpha + under.b * (1 - alpha), 1)
        }
        function near(actual, expected, what) {
            const d = Math.max(Math.abs(actual.r - expected.r), Math.abs(actual.g - expected.g),
                               Math.abs(actual.b - expected.b))
            verify(d <= 3 / 255, what + ": " + actual + " is not " + expected)
        }
        function probe(image, item, x, y) {
            const window = root.Window.window.contentItem
            const p = item.mapToItem(window, x, y)
            return image.pixel(Math.round(p.x), Math.round(p.y))
        }

        function test_textsFollowALanguageChange() {
            const dialog = openDialog({ pinLength: 4, attemptsLeft: 1 })
            const text = () => findChild(dialog.contentItem, "attemptsText").text
            compare(text(), "1 attempt remaining\nNext incorrect PIN will lock the card")
            LocaleController.setLanguage("sr")
            try {
                tryCompare(findChild(dialog.contentItem, "attemptsText"), "text",
                           "Preostalo 1 pokušaj\nSledeći netačan PIN će zaključati karticu")
            } finally {
                LocaleController.setLanguage("en")
            }
            tryVerify(() => text() === "1 attempt remaining\nNext incorrect PIN will lock the card")
        }

        function test_colours_data() {
            return [
                { tag: "light, 3 left", dark: false, attempts: 3, error: "", tone: "primary" },
                { tag: "dark, 3 left", dark: true, attempts: 3, error: "", tone: "primary" },
                { tag: "light, 2 left", dark: false, attempts: 2, error: "", tone: "warning" },
                { tag: "dark, 1 left", dark: true, attempts: 1, error: "", tone: "error" },
                { tag: "light, after a wrong PIN", dark: false, attempts: 2, error: "Wrong PIN code. 2 attempts remaining", tone: "error" },
                { tag: "dark, after a wrong PIN", dark: true, attempts: 2, error: "Wrong PIN code. 2 attempts remaining", tone: "error" },
            ]
        }
        function test_colours(data) {
            Theme.dark = data.dark
            const dialog = openDialog({ pinLength: 4, attemptsLeft: data.attempts, errorMessage: data.error })
            waitForRendering(dialog.contentItem)
            wait(400) // the dialog's opening fade
            const image = grabImage(root.Window.window.contentItem)
            const tone = data.tone === "primary" ? Theme.primary : data.tone === "warning" ? Theme.warningColor : Theme.error
            const box = findChild(dialog.contentItem, "attemptsBox")
            near(probe(image, box, box.width - 4, box.height / 2), blend(tone, Theme.surfaceContainerHigh, 0.10), "box")
            for (let i = 0; i < 4; ++i) {
                const cell = findChild(dialog.contentItem, "pinCell" + i)
                near(probe(image, cell, cell.width / 2, cell.height / 2), Theme.pinFillColor, "fill " + i)
                const border = i === 0 ? Theme.pinFocusColor : data.error !== "" ? Theme.error : Theme.pinBorderColor
                near(probe(image, cell, 1, cell.height / 2), border, "border " + i)
            }
        }
    }
}
