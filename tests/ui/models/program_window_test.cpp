// The real program on the test's private X display: its window, the close request, and the tray
// menu hosted by a real XEmbed tray (trayer), driven with xdotool like a user would.
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"

#include <QProcess>
#include <QRegularExpression>

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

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

// The tray icon: a korvena window embedded in the tray (nested below the tray's panel).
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

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return processEventsUntil([&] {
        if (done())
            return true;
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        return false;
    }, timeout);
}

// What the window manager sends when the user clicks the window's close button.
void requestClose(const QString &id)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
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

// Opens the tray menu with a click on the icon and walks it with the keyboard: disabled items
// are skipped, so the keys reach "Open" (Down) or, past disabled ones, "Quit".
void chooseInTrayMenu(const XWindow &icon, const QStringList &keys)
{
    run(u"xdotool"_s, {u"mousemove"_s, u"--window"_s, icon.id, u"8"_s, u"8"_s, u"click"_s, u"1"_s});
    processEventsUntil([] { return false; }, std::chrono::milliseconds(600));
    run(u"xdotool"_s, QStringList{u"key"_s} + keys);
}

class Tray
{
public:
    Tray()
    {
        m_process.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"pixel"_s,
                                      u"--width"_s, u"64"_s, u"--heighttype"_s, u"pixel"_s, u"--height"_s, u"32"_s,
                                      u"--SetDockType"_s, u"false"_s, u"--SetPartialStrut"_s, u"false"_s});
        m_process.waitForStarted();
        waitFor([] { return run(u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).contains(u"\"panel\""_s); });
    }
    ~Tray()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

private:
    QProcess m_process;
};

class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the private X display of run_with_display.sh";
        korvena.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        korvena.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    }

    void startProgram()
    {
        ASSERT_TRUE(korvena.start());
        ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.diagnostics().toStdString();
        ASSERT_TRUE(waitFor([] { return mainWindow() && isViewable(mainWindow()->id); }));
    }

    KorvenaProgram korvena;
};

TEST_F(ProgramWindowTest, ClosingHidesIntoTheTrayOpenBringsItBackQuitEnds)
{
    Tray tray;
    startProgram();
    const XWindow window = *mainWindow();
    EXPECT_GE(window.width, 800);
    EXPECT_GE(window.height, 600);
    EXPECT_TRUE(run(u"xprop"_s, {u"-id"_s, window.id, u"WM_NORMAL_HINTS"_s})
                    .contains(u"program specified minimum size: 800 by 600"_s));
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon embedded";

    requestClose(window.id);
    ASSERT_TRUE(waitFor([&] { return !isViewable(window.id); })) << "closing did not hide the window";
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);

    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Return"_s});
    ASSERT_TRUE(waitFor([&] { return isViewable(window.id); })) << "\"Open\" did not bring the window back";

    // Without a card "Status" and "Explore" are disabled: the second step lands on "Quit".
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(waitFor([&] { return !korvena.isRunning(); })) << "\"Quit\" did not end the program";
    EXPECT_FALSE(trayIcon().has_value());
}

TEST_F(ProgramWindowTest, WithoutATrayClosingMinimisesInsteadOfHiding)
{
    startProgram();
    const XWindow window = *mainWindow();
    requestClose(window.id);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(800));
    // Hidden it could never come back; it stays on screen (minimised where a window manager runs).
    EXPECT_TRUE(isViewable(window.id));
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_TRUE(korvena.waitForDiagnostic(u"No system tray on this desktop"_s));
}

TEST(ProgramHeadlessTest, WithoutDisplaySaysSoOnceAndServesTheApi)
{
    KorvenaProgram korvena;
    korvena.setEnvironment(u"DISPLAY"_s, u":9871"_s);
    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.diagnostics().toStdString();
    const QString log = korvena.diagnostics();
    EXPECT_EQ(log.count(u"no display"_s), 1) << log.toStdString();
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);
}

} // namespace
} // namespace korvena::test
