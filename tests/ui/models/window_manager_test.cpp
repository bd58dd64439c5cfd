/*
 * Drives WindowManagerService through its tray menu, its window and its choice of icon file. State
 * changes go in through AppStateManager, and the tests then watch the menu entries follow, running
 * the event loop meanwhile. The service is a singleton, so a window and menu set up by one test
 * are still there for the next, and a test must cope with finding it initialized or not.
 */
#include "app/window_manager_service.h"
#include "data/app_state_manager.h"
#include "l10n/locale_controller.h"
#include "support/await_task.h"

#include <QQmlEngine>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

TEST(WindowManagerTest, TrayMenuFollowsTheCardAndPinFlags)
{
    // Clears the flags first, so the menu starts from no card and no PIN.
    AppStateManager::instance().completeReset();
    auto *window = new QWindow;
    WindowManagerService &service = WindowManagerService::instance();
    awaitTask(service.initialize(window));
    ASSERT_TRUE(service.isInitialized());
    EXPECT_GE(window->minimumWidth(), 800);
    EXPECT_GE(window->minimumHeight(), 600);
    EXPECT_TRUE(window->isVisible());

    QStringList keys;
    const QList<QAction *> actions = service.trayMenu()->actions();
    // Each entry becomes "id:label" and each separator "-", so one comparison covers ids, labels,
    // order and the place of the separator.
    for (QAction *action : actions)
        keys.append(action->isSeparator() ? u"-"_s : action->data().toString() + u":"_s + action->text());
    EXPECT_EQ(keys, (QStringList{u"show:Open"_s, u"status:Status"_s, u"explore:Explore"_s, u"-"_s, u"quit:Quit"_s}));

    struct Case { bool card; bool pin; bool status; bool explore; };
    // Status needs the card, Explore the PIN as well: with card and no PIN, only Status is
    // enabled. The last row repeats the first to show that both entries are disabled again once
    // the card is gone.
    for (const Case &c : std::vector<Case>{{false, false, false, false}, {true, false, true, false},
                                           {true, true, true, true}, {false, false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "card " << c.card << " pin " << c.pin);
        // Changes a copy and publishes it once, so card and PIN change together and the other
        // fields stay as they were.
        AppState state = AppStateManager::instance().state();
        state.isCardPresent = c.card;
        state.isPinEntered = c.pin;
        AppStateManager::instance().setAppState(state);
        EXPECT_TRUE(processEventsUntil([&] {
            return service.trayAction(u"status"_s)->isEnabled() == c.status
                   && service.trayAction(u"explore"_s)->isEnabled() == c.explore;
        }, std::chrono::seconds(2)));
        EXPECT_TRUE(service.trayAction(u"show"_s)->isEnabled());
        EXPECT_TRUE(service.trayAction(u"quit"_s)->isEnabled());
    }

    // "Open" shows the hidden window again.
    window->hide();
    service.onTrayMenuItemClick(u"show"_s);
    EXPECT_TRUE(window->isVisible());
}

QStringList trayLabels()
{
    QStringList labels;
    const QList<QAction *> actions = WindowManagerService::instance().trayMenu()->actions();
    for (QAction *action : actions) {
        if (!action->isSeparator())
            labels.append(action->text());
    }
    return labels;
}

// The tray's labels are its own texts, not screen texts: a Serbian interface leaves them as they are.
TEST(WindowManagerTest, TrayMenuKeepsItsLabelsInEveryLanguage)
{
    WindowManagerService &service = WindowManagerService::instance();
    // Lets this test run alone or after another one that has already initialized the service.
    if (!service.isInitialized())
        awaitTask(service.initialize(new QWindow));
    ASSERT_NE(service.trayMenu(), nullptr);
    const QStringList labels{u"Open"_s, u"Status"_s, u"Explore"_s, u"Quit"_s};
    EXPECT_EQ(trayLabels(), labels);

    // The engine is declared first so that it outlives the controller that points to it.
    QQmlEngine engine;
    LocaleController locale(&engine);
    locale.setLanguage(u"sr-Latn-RS"_s);
    // No change is expected, so there is nothing to wait for; 200 ms gives a wrong relabelling
    // time to appear.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(trayLabels(), labels);
    // Puts the language back so that later tests are not left with a Serbian interface.
    locale.setLanguage(u"en"_s);
}

TEST(WindowManagerTest, TrayIconPrefersTheIcoFile)
{
    // Empty files are enough, as only their presence decides. The PNG is chosen while it is alone;
    // once the ICO lies beside it, the ICO wins.
    QTemporaryDir folder;
    QFile png(folder.filePath(u"app_icon.png"_s));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.close();
    EXPECT_EQ(WindowManagerService::trayIconPath(folder.path()), folder.filePath(u"app_icon.png"_s));
    QFile ico(folder.filePath(u"app_icon.ico"_s));
    ASSERT_TRUE(ico.open(QIODevice::WriteOnly));
    ico.close();
    EXPECT_EQ(WindowManagerService::trayIconPath(folder.path()), folder.filePath(u"app_icon.ico"_s));
    // The program's own icons sit beside it.
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("KORVENA_BINARY_DIR") + u"/assets/icons/app_icon.ico"_s));
    EXPECT_TRUE(QFile::exists(qEnvironmentVariable("KORVENA_BINARY_DIR") + u"/assets/icons/app_icon.png"_s));
}

} // namespace
} // namespace korvena::test
