#pragma once

#include "data/app_state.h"
#include "utils/stream.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace korvena {

// The main window and the tray: closing the window hides it (or minimises it where the desktop
// has no tray, so it can always come back), and the tray menu opens it, shows the status, opens
// the data explorer or quits. One per process, outside the service registry.
class WindowManagerService : public QObject
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 600;

    [[nodiscard]] static WindowManagerService &instance();
    ~WindowManagerService() override;

    // Prepares `window` and the tray once; never fails (a failure is only logged).
    QCoro::Task<> initialize(QWindow *window);
    QCoro::Task<> onWindowClose();
    void onTrayMenuItemClick(const QString &key);
    // Shows and raises the window, as the tray's "Open" does; false when there is none.
    bool showWindow();
    QCoro::Task<> quit();

    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] bool isQuitting() const { return m_isQuitting; }
    [[nodiscard]] bool hasTray() const;
    [[nodiscard]] QMenu *trayMenu() const { return m_menu.get(); }
    [[nodiscard]] QAction *trayAction(const QString &key) const;

    // "app_icon.ico" when it exists in `folder`, else "app_icon.png" there.
    [[nodiscard]] static QString trayIconPath(const QString &folder);
    // assets/icons beside the executable.
    [[nodiscard]] static QString iconFolder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowManagerService();

    void prepareWindow();
    void setUpTray();
    void updateMenu();
    void onStateChanged(const AppState &state);
    void showAndFocus();
    QCoro::Task<> showStatus();

    QPointer<QWindow> m_window;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QMenu> m_menu;
    Subscription m_stateSubscription;
    AppState m_lastState;
    bool m_isInitialized = false;
    bool m_isQuitting = false;
};

} // namespace korvena
