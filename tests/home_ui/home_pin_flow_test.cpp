// The real program on the test display with the virtual card behind an isolated pcscd: the PIN
// typed into the Home tab's dialog (through xdotool, as a keyboard would) verifies on the card,
// the rows turn to "entered" and "configured", and the local API no longer asks for a PIN.
#include "../ui/models/program_window.h"
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "utils/json_writer.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

#include <optional>
#include <QPoint>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

constexpr auto cardTimeout = std::chrono::seconds(60);

QString xdotool(const QStringList &arguments, int timeoutMs = 10000)
{
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void pause(int ms)
{
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

Json statusOf(const KorvenaProgram &program)
{
    const HttpReply reply = httpRequest(program.port(), "GET", u"/api/v3/status"_s);
    if (reply.status != 200)
        return Json();
    try {
        return parseJson(reply.body.toStdString());
    } catch (const std::exception &) {
        return Json();
    }
}

// The program on the test display with the card read, its window at a known place and size.
class HomePinFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness.startWithRetries(); // its cards take the PIN "1234"
        program.setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness.socketPath().string()));
        program.setEnvironment(u"KORVENA_NTP_SERVERS"_s, time.server());
        program.setEnvironment(u"DISPLAY"_s, qEnvironmentVariable("DISPLAY"));
        program.setEnvironment(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        ASSERT_FALSE(program.seedCardHome().isEmpty());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.waitUntilAnswering()) << program.diagnostics().toStdString();

        // The card is read: the local API asks for the PIN.
        ASSERT_TRUE(processEventsUntil(
            [&] {
                status = statusOf(program);
                if (status.is_object())
                    return true;
                pause(200);
                return false;
            },
            cardTimeout));
        EXPECT_EQ(status.value("isPinRequired", false), true);

        window = xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--pid"_s,
                          QString::number(program.processId())}, 20000).section(u'\n', 0, 0);
        ASSERT_FALSE(window.isEmpty()) << program.diagnostics().toStdString();
        xdotool({u"windowsize"_s, window, u"700"_s, u"900"_s});
        xdotool({u"windowmove"_s, window, u"0"_s, u"0"_s});
    }

    [[nodiscard]] QImage screen() const
    {
        return QApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
    }

    // The panel shows the card without its PIN: reader, card and amount teal, then red rows.
    void waitForPinRow()
    {
        ASSERT_TRUE(processEventsUntil(
            [&] {
                pause(300);
                rows = statusRows(screen());
                return rows.size() == 6 && colours(rows).mid(0, 4) == QStringList({u"active"_s, u"active"_s, u"active"_s, u"inactive"_s});
            },
            cardTimeout))
            << colours(rows).join(u' ').toStdString();
    }

    // Taps "Enter PIN" and types the digits into the dialog.
    void typeIntoPinDialog(const QString &digits)
    {
        const Band pinRow = rows[3];
        xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(pinRow.centreX),
                 QString::number((pinRow.top + pinRow.bottom) / 2), u"click"_s, u"1"_s});
        // The pointer leaves the row, whose hover tint would hide its colour from the finder.
        xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(pinRow.centreX), u"880"_s});
        pause(1500);
        xdotool({u"type"_s, u"--delay"_s, u"120"_s, digits});
    }

    bool waitUntilPinEntered()
    {
        return processEventsUntil(
            [&] {
                status = statusOf(program);
                if (status.is_object() && status.value("isPinRequired", true) == false)
                    return true;
                pause(300);
                return false;
            },
            cardTimeout);
    }

    korvena::testing::PcscHarness harness;
    SntpResponder time;
    KorvenaProgram program;
    Json status;
    QString window;
    std::vector<Band> rows;
};

TEST_F(HomePinFlowTest, PinTypedIntoTheDialogVerifiesOnTheCard)
{
    waitForPinRow();
    // The fourth digit submits the PIN.
    typeIntoPinDialog(u"1234"_s);
    ASSERT_TRUE(waitUntilPinEntered()) << status.dump() << program.diagnostics().toStdString();

    // Every row teal now: "PIN entered - OK", "Initialized", "Configured".
    ASSERT_TRUE(processEventsUntil(
        [&] {
            pause(300);
            rows = statusRows(screen());
            return colours(rows) == QStringList(6, u"active"_s);
        },
        cardTimeout))
        << colours(rows).join(u' ').toStdString();
    screen().save(qEnvironmentVariable("KORVENA_BINARY_DIR", u"."_s) + u"/home-pin-flow.png"_s);
}

// Where a filled button in the theme's primary colour appeared between two pictures: the centre
// of the lowest such band of new pixels (the dialog's "Confirm" below its PIN cells); none when
// nothing of that colour appeared.
std::optional<QPoint> newPrimaryButton(const QImage &before, const QImage &after)
{
    const auto primary = [](QRgb p) {
        return std::abs(qRed(p) - 0x40) < 12 && std::abs(qGreen(p) - 0x5F) < 12 && std::abs(qBlue(p) - 0x90) < 12;
    };
    int bottom = -1;
    for (int y = after.height() - 1; y >= 0 && bottom < 0; --y)
        for (int x = 0; x < after.width(); ++x)
            if (primary(after.pixel(x, y)) && !primary(before.pixel(x, y))) {
                bottom = y;
                break;
            }
    if (bottom < 0)
        return std::nullopt;
    int left = after.width(), right = -1, top = bottom;
    for (int y = bottom; y >= 0 && y > bottom - 60; --y)
        for (int x = 0; x < after.width(); ++x)
            if (primary(after.pixel(x, y)) && !primary(before.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = y;
            }
    return QPoint((left + right) / 2, (top + bottom) / 2);
}

TEST_F(HomePinFlowTest, WrongPinsOverTheApiLeaveTheLastTryToTheDialog)
{
    // Wrong PINs from another host of the LAN and from the till on this machine: with a display,
    // neither spends the card's last try.
    struct Case { const char *from; QByteArray pin; QByteArray answer; };
    for (const Case &c : {Case{"127.0.0.2", "0000", R"("2100")"}, Case{"127.0.0.2", "0001", R"("2100")"},
                          Case{"127.0.0.1", "0002", R"("2100")"}, Case{"127.0.0.2", "0003", R"("2100")"},
                          Case{"127.0.0.2", "0004", R"("1500")"}, Case{"127.0.0.1", "0005", R"("1500")"},
                          Case{"127.0.0.2", "1234", R"("1500")"}}) {
        SCOPED_TRACE(std::string(c.from) + " " + c.pin.toStdString());
        const HttpReply reply = httpRequestFrom(QHostAddress(QString::fromLatin1(c.from)), program.port(), "POST",
                                                u"/api/v3/pin"_s, R"({"pin":")" + c.pin + R"("})");
        EXPECT_EQ(reply.status, 200) << reply.error.toStdString();
        EXPECT_EQ(reply.body, c.answer);
    }
    EXPECT_EQ(harness.card().state().value("pinTriesLeft", -1), 1);

    // The dialog warns of the last try and waits for "Confirm" after the fourth digit.
    waitForPinRow();
    typeIntoPinDialog(u"123"_s);
    pause(800);
    const QImage threeDigits = screen();
    xdotool({u"type"_s, u"4"_s});
    std::optional<QPoint> confirm;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            pause(300);
            confirm = newPrimaryButton(threeDigits, screen());
            return confirm.has_value();
        },
        cardTimeout))
        << "no Confirm button";
    EXPECT_EQ(harness.card().state().value("pinTriesLeft", -1), 1);
    EXPECT_EQ(statusOf(program).value("isPinRequired", false), true);
    screen().save(qEnvironmentVariable("KORVENA_BINARY_DIR", u"."_s) + u"/home-pin-last-try.png"_s);

    xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(confirm->x()), QString::number(confirm->y()),
             u"click"_s, u"1"_s});
    ASSERT_TRUE(waitUntilPinEntered()) << status.dump() << program.diagnostics().toStdString();
    EXPECT_EQ(harness.card().state().value("pinTriesLeft", -1), 5);
}

} // namespace
} // namespace korvena::test

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
