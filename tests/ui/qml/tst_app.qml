import QtQuick
import QtQuick.Controls
import QtTest
import Korvena
import KorvenaTest

Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: splashComponent
        SplashScreen { anchors.fill: parent }
    }
    Component {
        id: mainScreen
        MainScreen { anchors.fill: parent }
    }
    Component {
        id: appRoot
        AppRoot { anchors.fill: parent }
    }

    SignalSpy { id: doneSpy; target: TestHelper; signalName: "done" }

    TestCase {
        name: "App"
        when: windowShown

        function rebuildRegistry() {
            doneSpy.clear()
            TestHelper.rebuildRegistry()
            doneSpy.wait(5000)
        }
        function saveLanguage(code) {
            doneSpy.clear()
            TestHelper.saveLanguage(code)
            doneSpy.wait(5000)
        }
        function cleanup() {
            saveLanguage("")
            LocaleController.setLanguage("en")
            Theme.dark = false
        }

        function test_splashCourse() {
            rebuildRegistry()
            const splash = createTemporaryObject(splashComponent, root)
            const finished = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'finished' }", root)
            finished.target = splash
            tryCompare(splash, "statusText", "...")
            compare(findChild(splash, "splashStatus").text, "...")
            wait(500)
            compare(splash.statusText, "...")
            verify(!TestHelper.isCardReaderStarted())
            tryCompare(splash, "statusText", "Initializing system...", 2000)
            finished.wait(10000)
            verify(TestHelper.isCardReaderStarted())
        }

        function test_splashGoneBeforeItsWait() {
            rebuildRegistry()
            const splash = createTemporaryObject(splashComponent, root)
            const finished = createTemporaryQmlObject("import QtTest; SignalSpy { signalName: 'finished' }", root)
            finished.target = splash
            tryCompare(splash, "statusText", "...")
            splash.model.shown = false
            wait(1500)
            compare(finished.count, 0)
            verify(!TestHelper.isCardReaderStarted())
        }

        function test_savedLanguageSwitchesTexts() {
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            // Delegates are built again with the new texts: look them up each time.
            const label = index => findChild(main, "railItem" + index).contentItem.children[1].text
            compare(label(0), "Home")
            saveLanguage("sr")
            LocaleController.loadSavedLanguage()
            tryCompare(LocaleController, "language", "sr")
            tryVerify(() => label(0) === "Početna")
            compare(label(1), "Obaveštenja")
            compare(label(2), "O aplikaciji")
            // The rail actions: "Status" is the same in every language.
            compare(findChild(main, "railStatus").label, "Status")
            compare(findChild(main, "railExplore").label, "Istraži")
            // The toolkit's own texts in Latin script.
            compare(Qt.locale().standaloneMonthName(0), "januar")
            compare(Qt.locale().standaloneDayName(1), "ponedeljak")
        }

        function test_languageReadAfterTheMainScreenBuildsItAgain() {
            rebuildRegistry()
            const app = createTemporaryObject(appRoot, root)
            tryVerify(() => app.navigator.currentItem && app.navigator.currentItem.objectName === "mainScreen", 10000)
            const before = app.navigator.currentItem
            before.selectedIndex = 1
            compare(findChild(before, "menu_restartServices").text, "Restart services")
            saveLanguage("sr")
            LocaleController.loadSavedLanguage()
            tryVerify(() => app.navigator.currentItem !== before)
            const main = app.navigator.currentItem
            compare(main.selectedIndex, 1)
            compare(findChild(main, "menu_restartServices").text, "Restartuj servise")
            compare(findChild(main, "link_documentation").text, "Dokumentacija")
            compare(findChild(main, "railExplore").label, "Istraži")
        }

        // The home tab is built in English; a language read later turns every text of it.
        function test_homeTextsFollowALanguageChange() {
            const main = createTemporaryObject(mainScreen, root)
            waitForRendering(main)
            const home = findChild(main, "homeTab")
            const text = name => findChild(home, name).text
            // The rows are built again from the view model: look them up each time.
            const title = key => findChild(home, "row_" + key).title
            compare(text("sectionCard"), "Smart Card")
            compare(title("pin"), "Enter PIN")
            LocaleController.setLanguage("sr")
            tryVerify(() => title("pin") === "Unesi PIN")
            compare(text("sectionServices"), "Status servisa")
            compare(text("sectionCard"), "Pametna kartica")
            compare(text("sectionEnvironment"), "Okruženje")
            compare(title("reader"), "Nema detektovanih čitača")
            compare(title("secureElement"), "Sigurnosni Element")
            compare(title("amount"), "Iznos")
            compare(title("initialized"), "Nije inicijalizovano")
            compare(title("configured"), "Nije konfigurisano")
            LocaleController.setLanguage("en")
            tryVerify(() => title("pin") === "Enter PIN")
            compare(text("sectionCard"), "Smart Card")
        }

        function test_absentLanguageKeepsEnglish() {
            saveLanguage("")
            LocaleController.loadSavedLanguage()
            wait(300)
            compare(LocaleController.language, "en")
            compare(Qt.locale().name, "en_US")
        }

        function test_onlyTheLanguageCodeCounts_data() {
            return [ { tag: "sr", code: "sr", language: "sr" }, { tag: "sr-Latn-RS", code: "sr-Latn-RS", language: "sr" },
                     { tag: "sr_RS", code: "sr_RS", language: "sr" }, { tag: "de", code: "de", language: "en" },
                     { tag: "en", code: "en", language: "en" } ]
        }
        function test_onlyTheLanguageCodeCounts(data) {
            LocaleController.setLanguage(data.code)
            compare(LocaleController.language, data.language)
        }

        function test_plurals_data() {
            return [
                { tag: "en 1", language: "en", n: 1, left: "1 attempt remaining", wrong: "Wrong PIN code. 1 attempt remaining" },
                { tag: "en 2", language: "en", n: 2, left: "2 attempts remaining", wrong: "Wrong PIN code. 2 attempts remaining" },
                { tag: "en 0", language: "en", n: 0, left: "0 attempts remaining", wrong: "Wrong PIN code. 0 attempts remaining" },
                { tag: "sr 1", language: "sr", n: 1, left: "Preostalo 1 pokušaj", wrong: "Netačan PIN kod. Preostalo 1 pokušaj" },
                { tag: "sr 2", language: "sr", n: 2, left: "Preostalo 2 pokušaja", wrong: "Netačan PIN kod. Preostalo 2 pokušaja" },
                { tag: "sr 5", language: "sr", n: 5, left: "Preostalo 5 pokušaja", wrong: "Netačan PIN kod. Preostalo 5 pokušaja" },
                { tag: "sr 11", language: "sr", n: 11, left: "Preostalo 11 pokušaja", wrong: "Netačan PIN kod. Preostalo 11 pokušaja" },
                { tag: "sr 21", language: "sr", n: 21, left: "Preostalo 21 pokušaj", wrong: "Netačan PIN kod. Preostalo 21 pokušaj" },
            ]
        }
        function test_plurals(data) {
            LocaleController.setLanguage(data.language)
            compare(Texts.attemptsLeft(data.n), data.left)
            compare(Texts.wrongPin(data.n), data.wrong)
        }

        function test_pendingInvoicesPlural() {
            compare(Texts.auditPendingCount(1), "1 invoice waiting to sync")
            compare(Texts.auditPendingCount(0), "0 invoices waiting to sync")
            LocaleController.setLanguage("sr")
            compare(Texts.auditPendingCount(21), "21 račun čeka sinhronizaciju")
            compare(Texts.auditPendingCount(3), "3 računa čeka sinhronizaciju")
            compare(Texts.failedToRestartServices("x"), "Neuspešno restartovanje servisa: x")
        }

        function pixel(image, item, x, y) {
            const p = item.mapToItem(root, x, y)
            return image.pixel(Math.round(p.x), Math.round(p.y))
        }
        function near(actual, expected) {
            const tolerance = 3 / 255
            return Math.abs(actual.r - expected.r) <= tolerance && Math.abs(actual.g - expected.g) <= tolerance
                && Math.abs(actual.b - expected.b) <= tolerance
        }

        function test_themeColours_data() {
            return [
                { tag: "light", dark: false, surface: "#F9F9FF", selected: "#DAE2F9", primary: "#405F90" },
                { tag: "dark", dark: true, surface: "#111318", selected: "#3E4759", primary: "#A9C7FF" },
            ]
        }
        function test_themeColours(data) {
            Theme.dark = data.dark
            compare(Theme.primary, Qt.color(data.primary))
            const main = createTemporaryObject(mainScreen, root)
            const probe = createTemporaryQmlObject(
                "import QtQuick; import QtQuick.Controls; import QtQuick.Controls.Material; import Korvena; "
                + "Button { x: 700; y: 600; width: 200; height: 48; highlighted: true; text: 'Probe'; "
                + "Material.accent: Theme.primary; Material.theme: Theme.dark ? Material.Dark : Material.Light }", root)
            wait(400)   // colour animations
            waitForRendering(main)
            const image = grabImage(root)
            const body = findChild(main, "bodyHolder")
            verify(near(pixel(image, body, body.width - 20, body.height - 20), Qt.color(data.surface)),
                   "surface " + pixel(image, body, body.width - 20, body.height - 20))
            const appBar = findChild(main, "appBar")
            verify(near(pixel(image, appBar, 10, appBar.height / 2), Qt.color(data.surface)), "tool bar on the surface colour")
            const item = findChild(main, "railItem0")
            verify(near(pixel(image, item, item.width - 12, item.height / 2), Qt.color(data.selected)), "selected rail item")
            // Material's own rendering (shader effects) under xcb: a highlighted button in primary.
            verify(near(image.pixel(710, 624), Qt.color(data.primary)), "button " + image.pixel(710, 624))
        }
    }
}
