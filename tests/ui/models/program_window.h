// The real program's window and tray on the test's private X display, seen and driven from
// outside as a user would: xwininfo for the windows, xdotool for the mouse and keys, the X
// server's own pixels for what is drawn.
#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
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

// The box of the filled shapes of one colour inside `area`: rows of at least 30 such pixels in a
// row, so a button's face counts and text in the same colour does not.
QRect filledBox(const QImage &image, const QRect &area, const QColor &colour);
// Closes the dialogs on top with taps beside them until no scrim has been seen for a second
// (one dialog may close a moment before the next opens).
bool dismissDialogs(const XWindow &window);

// The status colours of the Home tab as they are drawn: "active", "inactive", "warning"; empty
// for any other pixel.
QString statusKind(QRgb pixel);

// One full-width status row of the Home panel as seen on screen: its colour and where to click it.
struct Band
{
    QString colour;
    int top = 0;
    int bottom = 0;
    int centreX = 0;
};
// The status rows, top to bottom: runs of lines on which one status colour spans more than half
// the picture with no gap wider than a glyph or an icon. The service tiles stand apart by more
// than that, and the row's own text and icon never leave so wide a gap.
std::vector<Band> statusRows(const QImage &image);
QStringList colours(const std::vector<Band> &bands);

// The square service tiles below the rows, left to right (network, local server, time, audit):
// the colour of each.
QStringList statusTiles(const QImage &image);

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
