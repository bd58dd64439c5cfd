// "Restart services" chosen in the real program's own app bar menu, with the virtual card behind
// an isolated pcscd and a real tray host: the card is read again, the PIN asked for again, the
// local API answers throughout, and the tray menu and the Notifications tab follow the new services.
#include "program_with_card.h"
#include "support/await_task.h"
#include "support/http_client.h"

#include <QColor>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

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

using ProgramRestartTest = ProgramWithCardTest;

TEST_F(ProgramRestartTest, RestartFromTheAppBarMenuReadsTheCardAgainWhileTheServerAnswers)
{
    Tray tray;
    // On a port of its own the restart finds its server answering and starts none: the state must
    // still say it runs.
    startWithCard(false, true);
    ASSERT_TRUE(waitFor([] { return trayIcon().has_value(); })) << "no tray icon embedded";
    const XWindow window = *mainWindow();
    // What the Home tab shows with the card read and no PIN: the rows and the four service tiles
    // (the local server among them running: orange without internet, red when not running; the
    // time synchronised with the local peer). The card shows as present on insertion and its read
    // (amount, audit, environment) follows, on a busy machine frames later: the read is shown once
    // "Initialized" is teal, the card's home holding what a back end leaves.
    QStringList rowsBefore, tilesBefore;
    ASSERT_TRUE(waitFor([&] {
        const QImage home = grab(window);
        rowsBefore = colours(statusRows(home));
        tilesBefore = statusTiles(home);
        return rowsBefore.size() == 6 && rowsBefore[4] == u"active"_s && tilesBefore.size() == 4
               && tilesBefore[1] != u"inactive"_s && tilesBefore[2] == u"active"_s;
    }, cardTimeout)) << "rows " << rowsBefore.join(u' ').toStdString() << ", tiles " << tilesBefore.join(u' ').toStdString()
                     << logTail();
    std::string last;
    ASSERT_EQ(enterPin().body, R"("0100")");
    ASSERT_TRUE(waitForPinRequired(korvena.port(), false, &last)) << last;
    // With the PIN its row, "Initialized" and "Configured" are teal (the amount row follows what
    // earlier tests left on the card).
    QStringList rowsWithPin;
    ASSERT_TRUE(waitFor([&] {
        rowsWithPin = colours(statusRows(grab(window)));
        return rowsWithPin.size() == 6 && rowsWithPin.mid(3) == QStringList(3, u"active"_s);
    }, cardTimeout)) << rowsWithPin.join(u' ').toStdString();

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

    // The Home tab tells the truth again: the server that never stopped shows as running, the
    // time and the environment rows as before the restart in the same state of the card.
    QStringList rowsAfter, tilesAfter;
    EXPECT_TRUE(waitFor([&] {
        const QImage home = grab(window);
        rowsAfter = colours(statusRows(home));
        tilesAfter = statusTiles(home);
        return rowsAfter == rowsBefore && tilesAfter == tilesBefore;
    }, cardTimeout)) << "rows " << rowsAfter.join(u' ').toStdString() << " (before: " << rowsBefore.join(u' ').toStdString()
                     << "), tiles " << tilesAfter.join(u' ').toStdString() << " (before: " << tilesBefore.join(u' ').toStdString() << ")";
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
    // Back on the Home tab (the rail's first item) every row is teal again, the tiles unchanged.
    click(window, 100, 93);
    EXPECT_TRUE(waitFor([&] {
        const QImage home = grab(window);
        rowsAfter = colours(statusRows(home));
        tilesAfter = statusTiles(home);
        return rowsAfter == rowsWithPin && tilesAfter == tilesBefore;
    }, cardTimeout)) << "with the PIN again: rows " << rowsAfter.join(u' ').toStdString() << ", tiles "
                     << tilesAfter.join(u' ').toStdString();
    pause(std::chrono::milliseconds(300));
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(korvena.waitForDiagnostic(u"Tray menu item chosen: explore"_s, std::chrono::seconds(5))) << logTail();
    chooseInTrayMenu(*trayIcon(), {u"Down"_s, u"Down"_s, u"Down"_s, u"Down"_s, u"Return"_s});
    EXPECT_TRUE(waitFor([&] { return !korvena.isRunning(); })) << "\"Quit\" did not end the program";
}

} // namespace
} // namespace korvena::test
