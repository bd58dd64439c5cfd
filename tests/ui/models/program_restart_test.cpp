// "Restart services" chosen in the real program's own app bar menu, with the virtual card behind
// an isolated pcscd and a real tray host: the card is read again, the PIN asked for again, the
// local API answers throughout, and the tray menu and the Notifications tab follow the new services.
#include "program_window.h"
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"

#include <QColor>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

constexpr auto cardTimeout = std::chrono::seconds(60);

// GET /api/v3/status until it answers 200 with the wanted "isPinRequired"; the last reply's body otherwise.
bool waitForPinRequired(quint16 port, bool required, std::string *last)
{
    return waitFor([&] {
        const HttpReply reply = httpRequest(port, "GET", u"/api/v3/status"_s);
        *last = std::to_string(reply.status) + " " + reply.body.toStdString();
        if (reply.status != 200)
            return false;
        const nlohmann::json status = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
        return status.is_object() && status.value("isPinRequired", !required) == required;
    }, cardTimeout);
}

// The box of the filled shapes of one colour inside `area`: rows of at least 30 such pixels in a
// row, so a button's face counts and text in the same colour does not.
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
            if (run >= 30)
                box |= QRect(x - run + 1, y, run, 1);
        }
    }
    return box;
}

// Strongly coloured pixels in `area`: the status colours of badges and notification cards.
int saturatedPixels(const QImage &image, const QRect &area, const std::function<bool(const QColor &)> &matches)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y) {
        for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
            count += matches(QColor(image.pixel(x, y))) ? 1 : 0;
    }
    return count;
}

// Closes the dialogs on top with taps beside them until no scrim has been seen for a second
// (one dialog may close a moment before the next opens).
bool dismissDialogs(const XWindow &window)
{
    int clearSamples = 0;
    return waitFor([&] {
        if (!isDimmed(window))
            return ++clearSamples >= 5;
        clearSamples = 0;
        click(window, window.width - 6, window.height - 6);
        pause(std::chrono::milliseconds(300));
        return false;
    }, std::chrono::seconds(20));
}

class ProgramRestartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the private X display of run_with_display.sh";
        auto &harness = korvena::testing::PcscHarness::shared();
        harness.startWithRetries();
        // One card, in the first reader, as in a shop.
        if (harness.card(1).isInserted())
            harness.card(1).remove();
        ASSERT_TRUE(harness.waitForCard(false, 1));
        if (!harness.card(0).isInserted())
            harness.card(0).insert();
        ASSERT_TRUE(harness.waitForCard(true, 0));
        harness.card(0).set("pinTriesLeft", "5");

        korvena.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        korvena.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        korvena.setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness.socketPath().string()));
        korvena.setEnvironment(u"KORVENA_NTP_SERVERS"_s, time.server());
        ASSERT_FALSE(korvena.seedCardHome().isEmpty());
    }

    void TearDown() override
    {
        korvena.stop();
        // The other tests of this program expect both cards.
        auto &harness = korvena::testing::PcscHarness::shared();
        if (harness.isRunning() && !harness.card(1).isInserted())
            harness.card(1).insert();
    }

    std::string logTail()
    {
        const QStringList lines = korvena.diagnostics().split(u'\n');
        return "\n--- korvena ---\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(u'\n').toStdString();
    }

    HttpReply enterPin() { return httpRequest(korvena.port(), "POST", u"/api/v3/pin"_s, R"({"pin":"1234"})"); }

    SntpResponder time;
    KorvenaProgram korvena;
};

TEST_F(ProgramRestartTest, RestartFromTheAppBarMenuReadsTheCardAgainWhileTheServerAnswers)
{
    Tray tray;
    ASSERT_TRUE(korvena.start());
    ASSERT_TRUE(korvena.waitUntilAnswering()) << logTail();
    ASSERT_TRUE(waitFor([] { return mainWindow() && isViewable(mainWindow()->id); }));
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon embedded";
    const XWindow window = *mainWindow();
    std::string last;
    ASSERT_TRUE(waitForPinRequired(korvena.port(), true, &last)) << last << logTail();
    ASSERT_EQ(enterPin().body, R"("0100")");
    ASSERT_TRUE(waitForPinRequired(korvena.port(), false, &last)) << last;

    // The local API is asked every 100 ms from here on; every answer must be 200.
    int answered = 0;
    int failed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        (httpRequest(korvena.port(), "GET", u"/"_s).status == 200 ? answered : failed) += 1;
    });
    poll.start(100);

    // "Actions" at the right end of the app bar, then its first entry, "Restart services".
    click(window, window.width - 28, 28);
    pause(std::chrono::milliseconds(600));
    click(window, window.width - 145, 84);
    // The confirmation: "Restart" is the one button in the primary colour.
    QRect restart;
    ASSERT_TRUE(waitFor([&] {
        restart = filledBox(grab(window), QRect(0, 60, window.width, window.height - 60), QColor(0x40, 0x5f, 0x90));
        return restart.width() > 40 && restart.height() > 20;
    })) << "no confirmation dialog";
    click(window, restart.center().x(), restart.center().y());
    ASSERT_TRUE(korvena.waitForDiagnostic(u"Disposing services in reverse dependency order"_s)) << logTail();

    // The new card reader service finds the card as newly inserted: read again, PIN asked anew.
    ASSERT_TRUE(waitForPinRequired(korvena.port(), true, &last)) << last << logTail();
    // "Services restarted successfully" shows once the restart is over; a tap beside it closes it.
    ASSERT_TRUE(dismissDialogs(window)) << logTail();
    EXPECT_TRUE(korvena.diagnostics().contains(u"Disposed SdcServer"_s) || korvena.diagnostics().contains(u"Skipping SdcServer"_s));
    EXPECT_FALSE(korvena.diagnostics().contains(u"Failed to restart services"_s)) << logTail();
    poll.stop();
    EXPECT_GT(answered, 5);
    EXPECT_EQ(failed, 0);

    // The tray follows the new state: with the card and no PIN the second entry is "Status".
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(korvena.waitForDiagnostic(u"Tray menu item chosen: status"_s, std::chrono::seconds(5))) << logTail();
    // The status record is read from the card and shown in its dialog.
    EXPECT_TRUE(waitFor([&] { return isDimmed(window); })) << "no status dialog";
    ASSERT_TRUE(dismissDialogs(window));

    // The notifications raised by the new services since the restart: the badge on the rail's
    // Notifications item, and the cards of the tab.
    const auto isRed = [](const QColor &c) { return c.red() > 200 && c.green() < 110 && c.blue() < 110; };
    EXPECT_TRUE(waitFor([&] { return saturatedPixels(grab(window), QRect(36, 120, 24, 24), isRed) > 20; }))
        << "no notification badge";
    click(window, 100, 145);
    const auto isVivid = [](const QColor &c) { return c.hsvSaturation() > 150 && c.value() > 120; };
    EXPECT_TRUE(waitFor([&] {
        return saturatedPixels(grab(window), QRect(181, 110, 90, window.height - 170), isVivid) > 40;
    })) << "the Notifications tab shows no notification";

    // The PIN entered again enables "Explore" without anything else; then "Quit" is the fourth.
    ASSERT_EQ(enterPin().body, R"("0100")");
    ASSERT_TRUE(waitForPinRequired(korvena.port(), false, &last)) << last;
    pause(std::chrono::milliseconds(300));
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(korvena.waitForDiagnostic(u"Tray menu item chosen: explore"_s, std::chrono::seconds(5))) << logTail();
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(waitFor([&] { return !korvena.isRunning(); })) << "\"Quit\" did not end the program";
}

} // namespace
} // namespace korvena::test
