// The real program's window and tray on the test's private X display, seen and driven from
// outside as a user would: xwininfo for the windows, xdotool for the mouse and keys, the X
// server's own pixels for what is drawn.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace korvena::test {

QString run(const QString &program, const QStringList &arguments);

// One line of `xwininfo -root -tree`: id, name, class and size.
struct XWindow
{
    QString id;
    QString name;
    bool isKorvena = false;
    int width = 0;
    int height = 0;
    int depth = 0; // indentation: children of the tray are deeper
};

std::vector<XWindow> windows();
std::optional<XWindow> mainWindow();
// The tray icon: a korvena window embedded in the tray (nested below the tray's panel).
std::optional<XWindow> trayIcon();
bool isViewable(const QString &id);
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Lets the event loop run for a while (timers of the test keep firing).
void pause(std::chrono::milliseconds duration);

// What the window manager sends when the user clicks the window's close button.
void requestClose(const QString &id);
// A left click at (x, y) inside the window.
void click(const XWindow &window, int x, int y);

// Opens the tray menu with a click on the icon and walks it with the keyboard: disabled items
// are skipped, so "Down" steps only over the enabled ones ("Open" is the first).
void chooseInTrayMenu(const XWindow &icon, const QStringList &keys);

// The window's pixels as the X server holds them; a null image when it cannot be read.
QImage grab(const XWindow &window);
// Whether a modal dialog's scrim darkens the window (sampled in the app bar's free middle).
bool isDimmed(const XWindow &window);

// A real XEmbed tray host (trayer) at the top right of the screen, for the test's lifetime.
class Tray
{
public:
    Tray();
    ~Tray();
    Tray(const Tray &) = delete;
    Tray &operator=(const Tray &) = delete;

private:
    QProcess m_process;
};

} // namespace korvena::test
