/*
 * Keeps one main window reachable through the system tray and turns a request to close it into
 * hiding or minimising. initialize() prepares the window, installs the event filter, builds the
 * tray and then listens to the application state, which enables the card entries of the menu. Menu
 * clicks go by their key to onTrayMenuItemClick(), and close events go through eventFilter() to
 * onWindowClose(). The m_isQuitting flag, set first in quit(), lets a real close through.
 */
#include "app/window_manager_service.h"

#include "data/app_state_manager.h"
#include "models/taxcore/status.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "services/system/dialog_service.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// One row of the tray menu; a null label makes it a separator.
struct MenuItem
{
    // Stored as the action's data, so trayAction() can find the entry, and compared again in
    // onTrayMenuItemClick(). A key changed in one place must change in all three.
    QString key;
    const char *label;
};

} // namespace

WindowManagerService &WindowManagerService::instance()
{
    static WindowManagerService service;
    return service;
}

WindowManagerService::WindowManagerService() = default;
WindowManagerService::~WindowManagerService() = default;

QString WindowManagerService::iconFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"assets/icons"_s);
}

// The PNG path is returned without a check that the file exists; setUpTray() makes that check
// before it uses the path.
QString WindowManagerService::trayIconPath(const QString &folder)
{
    const QDir dir(folder);
    const QString ico = dir.filePath(u"app_icon.ico"_s);
    return QFileInfo::exists(ico) ? ico : dir.filePath(u"app_icon.png"_s);
}

// setUpTray() shows the icon even on a desktop without a tray, so the icon's own visibility is not
// enough and the desktop is asked too.
bool WindowManagerService::hasTray() const
{
    return m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// Null for an unknown key and also while there is no menu, that is before setUpTray() and after
// the application has begun to quit. Callers must test the result.
QAction *WindowManagerService::trayAction(const QString &key) const
{
    if (!m_menu)
        return nullptr;
    const QList<QAction *> actions = m_menu->actions();
    for (QAction *action : actions) {
        if (action->data().toString() == key)
            return action;
    }
    return nullptr;
}

QCoro::Task<> WindowManagerService::initialize(QWindow *window)
{
    // The flag is set only at the end of a successful run, so a failed attempt can be repeated,
    // while a second call after success does nothing.
    if (m_isInitialized)
        co_return;
    try {
        m_window = window;
        // Throws on a null window, so it must come before the event filter is installed through
        // the same pointer.
        prepareWindow();
        m_window->installEventFilter(this);
        // A tray failure has its own handler so that the window still works: hasTray() is then
        // false, closing minimises, and updateMenu() skips entries it can't find.
        try {
            setUpTray();
        } catch (...) {
            ErrorHandler::logError(std::current_exception(), "WindowManagerService.initialize");
        }
        // The menu is brought up to date before listening starts. The stream replays the current
        // state to a new listener, and onStateChanged() drops that replay when the two card flags
        // are the same.
        m_lastState = AppStateManager::instance().state();
        updateMenu();
        m_stateSubscription =
            AppStateManager::instance().stateStream().listen(this, [this](const AppState &state) { onStateChanged(state); });
        // This object outlives the application, its widgets must not: a menu destroyed after
        // QApplication reads the gone application's focus. Dropped once the event loop has ended.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            // The tray icon goes before the menu because it only points to the menu and doesn't
            // own it.
            m_tray.reset();
            m_menu.reset();
        });
        m_isInitialized = true;
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "WindowManagerService.initialize");
    }
    co_return;
}

void WindowManagerService::prepareWindow()
{
    if (!m_window)
        throw StateError("No main window");
    // Flags not named here are kept; only the frameless one is removed, so the window has a title
    // bar and its buttons.
    m_window->setFlags((m_window->flags() & ~Qt::FramelessWindowHint) | Qt::Window | Qt::WindowTitleHint
                       | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    m_window->setMinimumSize(QSize(minimumWidth, minimumHeight));
    // Each side grows only if it is too small: 640 x 700 becomes 800 x 700.
    if (m_window->width() < minimumWidth || m_window->height() < minimumHeight)
        m_window->resize(std::max(m_window->width(), minimumWidth), std::max(m_window->height(), minimumHeight));
    m_window->setWindowStates(Qt::WindowNoState);
    showAndFocus();
}

void WindowManagerService::setUpTray()
{
    static const MenuItem items[] = {
        {u"show"_s, "Open"},
        {u"status"_s, "Status"},
        {u"explore"_s, "Explore"},
        {{}, nullptr},
        {u"quit"_s, "Quit"},
    };
    // The tray's own texts, the same in every language (they are not screen texts).
    m_menu = std::make_unique<QMenu>();
    for (const MenuItem &item : items) {
        if (!item.label) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(QString::fromLatin1(item.label));
        // This is what trayAction() searches by; the visible label plays no part in the lookup.
        action->setData(item.key);
        connect(action, &QAction::triggered, this, [this, key = item.key] { onTrayMenuItemClick(key); });
    }
    m_tray = std::make_unique<QSystemTrayIcon>();
    // Beside the program in its build tree; an installed one has only its compiled-in image.
    const QString iconPath = trayIconPath(iconFolder());
    m_tray->setIcon(QIcon(QFileInfo::exists(iconPath) ? iconPath : u":/assets/icons/app_icon.png"_s));
    m_tray->setToolTip(u"Korvena"_s);
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The right button opens the context menu by itself; the left one does it here.
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(QCursor::pos());
    });
    m_tray->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        Logger::info("No system tray on this desktop: closing the window minimises it");
}

// Status needs a card, while exploring the data needs both a card and an entered PIN. Show and
// quit stay enabled.
void WindowManagerService::updateMenu()
{
    if (QAction *status = trayAction(u"status"_s))
        status->setEnabled(m_lastState.isCardPresent);
    if (QAction *explore = trayAction(u"explore"_s))
        explore->setEnabled(m_lastState.isCardPresent && m_lastState.isPinEntered);
}

void WindowManagerService::onStateChanged(const AppState &state)
{
    // Only these two flags affect the menu. Other changes return before the copy below, so the
    // remaining fields of m_lastState may be out of date and must not be relied on.
    if (state.isCardPresent == m_lastState.isCardPresent && state.isPinEntered == m_lastState.isPinEntered)
        return;
    m_lastState = state;
    try {
        updateMenu();
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "WindowManagerService.onStateChanged");
    }
}

void WindowManagerService::showAndFocus()
{
    if (!m_window)
        return;
    // Only the minimised bit is cleared, so a window that was maximised before it was minimised
    // comes back maximised.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

bool WindowManagerService::showWindow()
{
    if (!m_window || m_isQuitting)
        return false;
    showAndFocus();
    return true;
}

bool WindowManagerService::eventFilter(QObject *watched, QEvent *event)
{
    // The event is ignored and also filtered out, so the window stays open until onWindowClose()
    // decides what happens to it. While quitting, the event passes on normally.
    if (watched == m_window && event->type() == QEvent::Close && !m_isQuitting) {
        event->ignore();
        startDetached(onWindowClose(), "WindowManagerService.onWindowClose");
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> WindowManagerService::onWindowClose()
{
    if (!m_window)
        co_return;
    if (m_isQuitting)
        m_window->destroy();
    else if (hasTray())
        m_window->hide();
    else
        m_window->showMinimized(); // without a tray a hidden window could never come back
    co_return;
}

void WindowManagerService::onTrayMenuItemClick(const QString &key)
{
    Logger::debug("Tray menu item chosen: " + key.toStdString());
    if (key == u"show"_s) {
        // The window is shown before a dialog is started, so the dialog doesn't open over a hidden
        // or minimised window.
        showAndFocus();
    } else if (key == u"status"_s) {
        showAndFocus();
        startDetached(showStatus(), "WindowManagerService.showStatus");
    } else if (key == u"explore"_s) {
        showAndFocus();
        startDetached(DialogService::showExploreDataDialog(), "WindowManagerService.explore");
    } else if (key == u"quit"_s) {
        startDetached(quit(), "WindowManagerService.quit");
    }
}

QCoro::Task<> WindowManagerService::showStatus()
{
    // The status is read before the dialog opens, so a failed read leaves by exception and shows
    // no dialog.
    const Status status = co_await serviceLocator().get<EnvService>()->readStatus();
    co_await DialogService::showTextDialog(QString::fromStdString(status.toString()),
                                           u"Status"_s);
}

QCoro::Task<> WindowManagerService::quit()
{
    // Set first, so that showWindow() refuses and eventFilter() no longer holds back a close
    // during the steps below.
    m_isQuitting = true;
    m_stateSubscription.cancel();
    if (m_tray)
        m_tray->disconnect(this);
    // Only the icon is dropped here. The menu stays until aboutToQuit, since this can run from the
    // signal of one of its own actions.
    m_tray.reset();
    if (m_window) {
        // Without the filter the close below is a real one instead of a hide.
        m_window->removeEventFilter(this);
        m_window->close();
        m_window->destroy();
    }
    // The program ends with its window; nothing is disposed and no entry is written.
    QCoreApplication::quit();
    co_return;
}

} // namespace korvena
