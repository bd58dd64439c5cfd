#include "program_window.h"

#include "support/await_task.h"

#include <QColor>
#include <QRegularExpression>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Qt::StringLiterals;

namespace korvena::test {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

std::vector<XWindow> windows()
{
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
    const Window window = id.toULong(nullptr, 16);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

void click(const XWindow &window, int x, int y)
{
    run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, window.id, QString::number(x), QString::number(y), u"click"_s,
                       u"1"_s});
}

void chooseInTrayMenu(const XWindow &icon, const QStringList &keys)
{
    click(icon, 8, 8);
    pause(std::chrono::milliseconds(600));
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

bool isDimmed(const XWindow &window)
{
    const QImage image = grab(window);
    if (image.isNull())
        return false;
    // The light surface of the app bar, left of its buttons, is nearly white unless a scrim is over it.
    return QColor(image.pixel(image.width() / 2, 8)).lightness() < 180;
}

Tray::Tray()
{
    m_process.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"pixel"_s,
                                  u"--width"_s, u"64"_s, u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"32"_s,
                                  u"--SetDockType"_s, u"false"_s, u"--SetPartialStrut"_s, u"false"_s});
    m_process.waitForStarted();
    waitFor([] { return run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).contains(u"\"panel\""_s); });
}

Tray::~Tray()
{
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
}

} // namespace korvena::test
