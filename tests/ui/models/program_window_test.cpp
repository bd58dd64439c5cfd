// The real program on the test's private X display: its window, the close request, the tray menu
// hosted by a real XEmbed tray (trayer), driven with xdotool like a user would, and what a second
// start of the same user does.
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "program_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// Gives each test its own program with a display but without a card. SetUp() only prepares the
// environment; the test calls startProgram() itself, so that it can put up a Tray first or leave
// it out.
class ProgramWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the private X display of run_with_display.sh";
        korvena.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        korvena.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        // No card here, even when another test of this process runs the virtual card's pcscd.
        korvena.setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, korvena.home() + u"/no-pcscd.comm"_s);
    }

    void startProgram()
    {
        ASSERT_TRUE(korvena.start());
        ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.diagnostics().toStdString();
        // The API answering does not mean the window is drawn yet, so that is awaited separately.
        ASSERT_TRUE(waitFor([] { return mainWindow() && isViewable(mainWindow()->id); }));
    }

    KorvenaProgram korvena;
};

TEST_F(ProgramWindowTest, ClosingHidesIntoTheTrayOpenBringsItBackQuitEnds)
{
    Tray tray;
    startProgram();
    // The id is kept to follow this one window through hiding and showing; a newly created window
    // would not satisfy the later checks.
    const XWindow window = *mainWindow();
    EXPECT_GE(window.width, 800);
    EXPECT_GE(window.height, 600);
    EXPECT_TRUE(run(u"xprop"_s, {u"-id"_s, window.id, u"WM_NORMAL_HINTS"_s})
                    .contains(u"program specified minimum size: 800 by 600"_s));
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon embedded";

    requestClose(window.id);
    ASSERT_TRUE(waitFor([&] { return !isViewable(window.id); })) << "closing did not hide the window";
    // Hiding must leave both the process and its local API at work.
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);

    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Return"_s});
    ASSERT_TRUE(waitFor([&] { return isViewable(window.id); })) << "\"Open\" did not bring the window back";

    // Without a card "Status" and "Explore" are disabled: the second step lands on "Quit".
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(waitFor([&] { return !korvena.isRunning(); })) << "\"Quit\" did not end the program";
    // The icon has to vanish from the tray together with the process.
    EXPECT_FALSE(trayIcon().has_value());
}

TEST_F(ProgramWindowTest, WithoutATrayClosingMinimisesInsteadOfHiding)
{
    // No Tray is created here, which is the point of the test.
    startProgram();
    const XWindow window = *mainWindow();
    requestClose(window.id);
    // A fixed wait, because the check is that something does not happen: polling for a viewable
    // window would succeed at once, before the program had handled the request.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(800));
    // Hidden it could never come back; it stays on screen (minimised where a window manager runs).
    EXPECT_TRUE(isViewable(window.id));
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_TRUE(korvena.waitForDiagnostic(u"No system tray on this desktop"_s));
}

// A second start of the same user with a display, as the menu entry gives it.
class SecondStart
{
public:
    // The display is passed explicitly, so the second start has one even when the first program
    // runs without.
    explicit SecondStart(const KorvenaProgram &first)
    {
        QProcessEnvironment display;
        display.insert(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        display.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        first.startAnother(m_process, display);
    }
    ~SecondStart()
    {
        // Reached with a live process when an assertion ended the test early; the second korvena
        // must not linger into the next test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    SecondStart(const SecondStart &) = delete;
    SecondStart &operator=(const SecondStart &) = delete;

    bool waitForEnd()
    {
        return waitFor([this] { return m_process.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    }
    // A crash gives -1, so it cannot pass for a clean exit with 0. Ask after waitForEnd():
    // QProcess reports a normal exit with code 0 for a process that is still running.
    [[nodiscard]] int status() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Zero once the process has ended, which the headless test uses to stop waiting.
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }
    // Reading drains the buffer, so a second call returns just what was written since.
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

private:
    QProcess m_process;
};

// The korvena windows on screen, the tray icon left out.
std::vector<XWindow> korvenaWindows()
{
    std::vector<XWindow> found;
    for (const XWindow &window : windows()) {
        // The opposite of the depth test in trayIcon(): a depth of up to 5 is a top-level window.
        // The viewable check comes after the name check because it starts a process for each
        // window asked about.
        if (window.isKorvena && !window.name.isEmpty() && isViewable(window.id) && window.depth <= 5)
            found.push_back(window);
    }
    return found;
}

TEST_F(ProgramWindowTest, ASecondStartShowsTheRunningWindowAndEnds)
{
    Tray tray;
    startProgram();
    const XWindow window = *mainWindow();
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon embedded";
    // The window is hidden first, so that its return can be put down to the second start.
    requestClose(window.id);
    ASSERT_TRUE(waitFor([&] { return !isViewable(window.id); })) << "closing did not hide the window";

    SecondStart second(korvena);
    ASSERT_TRUE(second.waitForEnd()) << "the second korvena kept running";
    EXPECT_EQ(second.status(), 0) << second.errors().toStdString();
    EXPECT_TRUE(waitFor([&] { return isViewable(window.id); })) << "the running korvena's window was not shown";
    EXPECT_TRUE(korvena.isRunning());
    // Exactly one window shows that the second start opened none of its own beside the first.
    EXPECT_EQ(korvenaWindows().size(), 1u);
}

TEST(ProgramHeadlessTest, ASecondStartWithADisplayTellsInAMessageThatTheRunningOneHasNoWindow)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs the private X display of run_with_display.sh";
    KorvenaProgram headless;
    ASSERT_TRUE(headless.start());
    ASSERT_TRUE(headless.waitUntilAnswering()) << headless.diagnostics().toStdString();

    SecondStart second(headless);
    std::optional<XWindow> message;
    // Ends on either outcome, a message on screen or the process gone, so an early exit is
    // reported by the next assertion at once and not after 60 seconds.
    ASSERT_TRUE(waitFor([&] {
        const std::vector<XWindow> shown = korvenaWindows();
        if (!shown.empty())
            message = shown.front();
        return message.has_value() || !second.processId();
    }, std::chrono::seconds(60))) << "the second korvena neither ended nor showed a message";
    ASSERT_TRUE(message.has_value()) << "the second korvena ended without a message: " << second.errors().toStdString();
    EXPECT_FALSE(mainWindow().has_value()) << "the second korvena opened a window of its own";
    // A small message, no window of the program's size.
    EXPECT_LT(message->width, 800);
    // Closing the message is what lets the second process end, and it must do so with status 0.
    requestClose(message->id);
    ASSERT_TRUE(second.waitForEnd()) << "the message did not close";
    EXPECT_EQ(second.status(), 0) << second.errors().toStdString();
    // The first program must be unaffected by the second one's message and exit.
    EXPECT_TRUE(headless.isRunning());
    EXPECT_TRUE(headless.waitUntilAnswering());
}

TEST(ProgramHeadlessTest, WithoutDisplaySaysSoOnceAndServesTheApi)
{
    KorvenaProgram korvena;
    // The variable is set, but to a display on which no X server is expected, so the program has
    // to notice that by trying.
    korvena.setEnvironment(u"DISPLAY"_s, u":9871"_s);
    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << korvena.diagnostics().toStdString();
    const QString log = korvena.diagnostics();
    // Counts the message instead of just looking for it, so a repeated one fails as well as a
    // missing one.
    EXPECT_EQ(log.count(u"no display"_s), 1) << log.toStdString();
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);
}

} // namespace
} // namespace korvena::test
