/*
 * Finds the program's windows by parsing the output of xwininfo, sends them input, and reads
 * meaning back out of their pixels. An XWindow is a snapshot: its id stays useful for later clicks
 * and grabs, while its size is that of the moment windows() ran. The picture functions build on
 * one another: grab() copies the window, statusKind() names a pixel's colour, and statusRows() and
 * statusTiles() gather such pixels into shapes. Whatever takes time is polled through waitFor(),
 * which keeps the test's event loop running between looks. trayIcon() depends on a tray host, so a
 * Tray has to exist before it can find anything.
 */
#include "program_window.h"

#include "support/await_task.h"

#include <QColor>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace korvena::test {

// Blocks without running the event loop, for at most ten seconds, so the test's timers stand still
// meanwhile. A program that cannot be started yields an empty string rather than an error.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

std::vector<XWindow> windows()
{
    // Groups: indentation, id, name, class, width, height. A line of five spaces, 0x1e00007
    // "Korvena": ("korvena" "Korvena") 800x600+0+0 gives depth 5 and 800 by 600. Windows without a
    // quoted name do not match and are left out.
    static const QRegularExpression line(uR"re(^(\s*)(0x[0-9a-f]+) "([^"]*)": \(([^)]*)\)\s+(\d+)x(\d+))re"_s);
    std::vector<XWindow> found;
    const QStringList lines = run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).split(u'\n');
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        found.push_back({match.captured(2), match.captured(3), match.captured(4).contains(u"\"korvena\""_s),
                         match.captured(5).toInt(), match.captured(6).toInt(),
                         static_cast<int>(match.captured(1).size())});
    }
    return found;
}

// The minimum width keeps small windows with the same title, such as a message box, from being
// taken for the main one.
std::optional<XWindow> mainWindow()
{
    for (const XWindow &window : windows()) {
        if (window.isKorvena && window.name == u"Korvena"_s && window.width >= 400)
            return window;
    }
    return std::nullopt;
}

std::optional<XWindow> trayIcon()
{
    for (const XWindow &window : windows()) {
        // Direct children of the root are indented by five characters, so a greater depth means
        // the icon has been embedded in another window and is not standing alone.
        if (window.isKorvena && window.depth > 5 && window.width <= 64)
            return window;
    }
    return std::nullopt;
}

bool isViewable(const QString &id)
{
    return run(u"xwininfo"_s, {u"-id"_s, id}).contains(u"Map State: IsViewable"_s);
}

void pause(std::chrono::milliseconds duration)
{
    processEventsUntil([] { return false; }, duration);
}

// The condition is tried again and again, about every 100 ms, so it may keep state between calls
// but must bear repetition. The pause matters because many conditions start a process or copy a
// whole window on each look.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    return processEventsUntil([&] {
        if (done())
            return true;
        pause(std::chrono::milliseconds(100));
        return false;
    }, timeout);
}

void requestClose(const QString &id)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // Base 16 accepts the 0x prefix that xwininfo prints.
    const Window window = id.toULong(nullptr, 16);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, so this works without a window manager.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

void click(const XWindow &window, int x, int y)
{
    run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window.id, QString::number(x), QString::number(y), u"click"_s,
                       u"1"_s});
}

namespace {
// The program's windows that are on screen.
QStringList viewableKorvenaWindows()
{
    QStringList ids;
    for (const XWindow &window : windows()) {
        if (window.isKorvena && isViewable(window.id))
            ids.append(window.id);
    }
    return ids;
}
} // namespace

void chooseInTrayMenu(const XWindow &icon, const QStringList &keys)
{
    // Two clicks on the icon within the double-click time (400 ms) are a double click, which
    // opens no menu: the clicks are kept apart by more than that.
    static QElapsedTimer lastClick;
    constexpr qint64 apartMs = 600;
    // The keys reach the menu only once it is on screen, which a busy machine may take seconds
    // for; a click it loses is given again.
    const QStringList before = viewableKorvenaWindows();
    // Compares ids, not counts, so another window closing meanwhile cannot hide the menu. The list
    // from before the first click serves both attempts, so a menu that comes late is still
    // recognised.
    const auto menuShown = [&] {
        const QStringList now = viewableKorvenaWindows();
        return std::any_of(now.begin(), now.end(), [&](const QString &id) { return !before.contains(id); });
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The timer is static, so the distance also holds between two calls: 250 ms after the last
        // click this waits another 350.
        if (lastClick.isValid() && lastClick.elapsed() < apartMs)
            pause(std::chrono::milliseconds(apartMs - lastClick.elapsed()));
        click(icon, 8, 8);
        lastClick.start();
        if (waitFor(menuShown, std::chrono::seconds(10)))
            break;
    }
    run(u"xdotool"_s, QStringList{u"key"_s} + keys);
}

QImage grab(const XWindow &window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return {};
    const Window id = window.id.toULong(nullptr, 16);
    XWindowAttributes attributes{};
    QImage image;
    // XGetImage on a window that is not viewable raises BadMatch, and Xlib's default error handler
    // would then end the whole test process.
    if (XGetWindowAttributes(display, id, &attributes) && attributes.map_state == IsViewable) {
        XImage *pixels = XGetImage(display, id, 0, 0, static_cast<unsigned>(attributes.width),
                                   static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (pixels) {
            image = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x)
                    image.setPixel(x, y, static_cast<QRgb>(XGetPixel(pixels, x, y)) | 0xff000000u);
            }
            XDestroyImage(pixels);
        }
    }
    XCloseDisplay(display);
    return image;
}

// A window that cannot be read counts as not dimmed.
bool isDimmed(const XWindow &window)
{
    const QImage image = grab(window);
    if (image.isNull())
        return false;
    // The light surface of the app bar, left of its buttons, is nearly white unless a scrim is over it.
    return QColor(image.pixel(image.width() / 2, 8)).lightness() < 180;
}

// Several shapes of the colour within the area merge into one bounding box, so the area should
// hold just one. Nothing found gives an empty rectangle.
QRect filledBox(const QImage &image, const QRect &area, const QColor &colour)
{
    const auto matches = [&](int x, int y) {
        const QColor pixel(image.pixel(x, y));
        return std::abs(pixel.red() - colour.red()) < 12 && std::abs(pixel.green() - colour.green()) < 12
               && std::abs(pixel.blue() - colour.blue()) < 12;
    };
    QRect box;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
        int run = 0;
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x) {
            run = matches(x, y) ? run + 1 : 0;
            // From the 30th pixel on, each further one widens the box: matches from x 100 to 139
            // first add 100 to 129 and finally 100 to 139, 40 wide.
            if (run >= 30)
                box |= QRect(x - run + 1, y, run, 1);
        }
    }
    return box;
}

// Also true when no dialog was open. A single dimmed look starts the count of five clear ones
// afresh, which catches a dialog that follows another.
bool dismissDialogs(const XWindow &window)
{
    int clearSamples = 0;
    return waitFor([&] {
        if (!isDimmed(window))
            return ++clearSamples >= 5;
        clearSamples = 0;
        click(window, window.width - 6, window.height - 6);
        // Gives the dialog time to close, so that the next look does not lead to a tap on what
        // lies beneath.
        pause(std::chrono::milliseconds(300));
        return false;
    }, std::chrono::seconds(20));
}

// The tolerance absorbs small drawing differences without mixing the kinds: red accepts green
// values 71 to 93, orange 141 to 163.
QString statusKind(QRgb p)
{
    const auto close = [p](int r, int g, int b) {
        return std::abs(qRed(p) - r) < 12 && std::abs(qGreen(p) - g) < 12 && std::abs(qBlue(p) - b) < 12;
    };
    if (close(0x26, 0xA6, 0x9A))
        return u"active"_s;
    if (close(0xFF, 0x52, 0x52))
        return u"inactive"_s;
    if (close(0xFF, 0x98, 0x00))
        return u"warning"_s;
    return {};
}

std::vector<Band> statusRows(const QImage &image)
{
    constexpr int widestGap = 30;
    std::vector<Band> bands;
    for (int y = 0; y < image.height(); ++y) {
        QString lineKind;
        int first = -1, last = -1, gap = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QString k = statusKind(image.pixel(x, y));
            // The first status colour met decides for the whole line; pixels of another colour
            // then count as gap.
            if (lineKind.isEmpty() && !k.isEmpty())
                lineKind = k;
            if (lineKind.isEmpty() || k != lineKind)
                continue;
            if (first < 0)
                first = x;
            else
                gap = std::max(gap, x - last - 1);
            last = x;
        }
        // In a picture 800 wide, a line coloured from 200 to 780 spans 580, more than 400, and
        // passes if no gap exceeds 30.
        const bool row = first >= 0 && last - first > image.width() / 2 && gap <= widestGap;
        if (row && !bands.empty() && bands.back().bottom == y - 1 && bands.back().colour == lineKind)
            bands.back().bottom = y;
        else if (row)
            bands.push_back({lineKind, y, y, (first + last) / 2});
    }
    // Drops bands of 30 lines or fewer: 100 to 129 goes, 100 to 130 stays.
    std::erase_if(bands, [](const Band &b) { return b.bottom - b.top < 30; });
    return bands;
}

QStringList colours(const std::vector<Band> &bands)
{
    QStringList list;
    for (const Band &b : bands)
        list.append(b.colour);
    return list;
}

QStringList statusTiles(const QImage &image)
{
    // Lines of one colour 36 to 60 px long, outside the rows; a tile is a column of such lines
    // (its glyph splits the middle ones).
    struct Tile { QString kind; int centreX; int lastY; int lines; };
    std::vector<Tile> tiles;
    const std::vector<Band> rows = statusRows(image);
    for (int y = 0; y < image.height(); ++y) {
        if (std::any_of(rows.begin(), rows.end(), [y](const Band &b) { return y >= b.top && y <= b.bottom; }))
            continue;
        int x = 0;
        while (x < image.width()) {
            const QString kind = statusKind(image.pixel(x, y));
            // The end is exclusive: a tile line from 100 to 147 ends at 148, is 48 long and has
            // its centre at 124.
            int end = x + 1;
            while (end < image.width() && !kind.isEmpty() && statusKind(image.pixel(end, y)) == kind)
                ++end;
            if (!kind.isEmpty() && end - x >= 36 && end - x <= 60) {
                const int centre = (x + end) / 2;
                // Joins a line to a tile of the same colour and nearly the same centre. Up to 40
                // rows may lie between them, which bridges the part where the glyph cuts the lines
                // too short to count.
                const auto same = std::find_if(tiles.begin(), tiles.end(), [&](const Tile &t) {
                    return t.kind == kind && std::abs(t.centreX - centre) <= 10 && y - t.lastY <= 40;
                });
                if (same != tiles.end()) {
                    same->lastY = y;
                    ++same->lines;
                } else {
                    tiles.push_back({kind, centre, y, 1});
                }
            }
            x = end;
        }
    }
    // Fewer than ten lines are a stray shape, not a tile.
    std::erase_if(tiles, [](const Tile &t) { return t.lines < 10; });
    std::sort(tiles.begin(), tiles.end(), [](const Tile &a, const Tile &b) { return a.centreX < b.centreX; });
    QStringList kinds;
    for (const Tile &t : tiles)
        kinds.append(t.kind);
    return kinds;
}

Tray::Tray()
{
    m_process.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"pixel"_s,
                                  u"--width"_s, u"64"_s, u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"32"_s,
                                  u"--SetDockType"_s, u"false"_s, u"--SetPartialStrut"_s, u"false"_s});
    m_process.waitForStarted();
    // Waits for the panel window, so that a program started after this constructor finds the tray
    // host already there.
    waitFor([] { return run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).contains(u"\"panel\""_s); });
}

Tray::~Tray()
{
    // The host must be gone before the next test, since one of them relies on a desktop without a
    // tray.
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
}

} // namespace korvena::test
