// The real program's own file and folder choosers, opened from its app bar menu on the test display
// and cancelled with the keyboard: "Install commands" asks for a file, "Start local Audit" for the
// folder of the export. A chooser whose QML cannot be loaded is an error dialog, never a crash.
#include "program_with_card.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// The "Actions" menu's entries by their place: each 48 px tall below the menu's top padding,
// a divider of 17 px after the first, the second and the fourth.
int menuEntryCentre(int index)
{
    static const int dividersBefore[] = {0, 1, 2, 2, 3, 3, 3, 3, 3};
    return 60 + index * 48 + dividersBefore[index] * 17 + 24;
}

void chooseInActionsMenu(const XWindow &window, int index)
{
    click(window, window.width - 28, 28);
    pause(std::chrono::milliseconds(600));
    click(window, window.width - 145, menuEntryCentre(index));
}

void pressEscape()
{
    run(u"xdotool"_s, {u"key"_s, u"Escape"_s});
}

// The share of pixels that differ between two pictures of the window: a chooser over the Home
// tab changes a good part of it (the toolkit's file dialog has no scrim).
double changedShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1.0;
    qsizetype changed = 0;
    for (int y = 0; y < a.height(); y += 2) {
        for (int x = 0; x < a.width(); x += 2)
            changed += QColor(a.pixel(x, y)).lightness() - QColor(b.pixel(x, y)).lightness() > 24
                       || QColor(b.pixel(x, y)).lightness() - QColor(a.pixel(x, y)).lightness() > 24;
    }
    return double(changed) / (double(a.width() / 2) * double(a.height() / 2));
}

constexpr int installCommands = 2;
constexpr int startLocalAudit = 3;

class ProgramChoosersTest : public ProgramWithCardTest
{
protected:
    // The log's lines that tell of a chooser shown or refused.
    [[nodiscard]] qsizetype shownChoosers() { return korvena.diagnostics().count(u"file dialog shown"_s); }
};

TEST_F(ProgramChoosersTest, InstallCommandsOpensTheFileDialogAndCancelsQuietly)
{
    startWithCard(true);
    const XWindow window = *mainWindow();
    ASSERT_FALSE(isDimmed(window));
    // The Home tab settled: two looks a second apart are the same.
    QImage home = grab(window);
    ASSERT_TRUE(waitFor([&] {
        pause(std::chrono::milliseconds(1000));
        const QImage now = grab(window);
        const bool settled = changedShare(home, now) < 0.002;
        home = now;
        return settled;
    }, cardTimeout));

    chooseInActionsMenu(window, installCommands);
    ASSERT_TRUE(korvena.waitForDiagnostic(u"file dialog shown: Select commands file"_s)) << logTail();
    EXPECT_TRUE(waitFor([&] { return changedShare(home, grab(window)) > 0.2; })) << "the file dialog is not on screen";

    pressEscape();
    EXPECT_TRUE(waitFor([&] { return changedShare(home, grab(window)) < 0.01; })) << "Escape did not close the file dialog";
    // Nothing chosen: nothing more is shown, the program goes on.
    pause(std::chrono::milliseconds(1500));
    EXPECT_LT(changedShare(home, grab(window)), 0.01);
    EXPECT_FALSE(isDimmed(window));
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_FALSE(korvena.diagnostics().contains(u"cannot be shown"_s)) << logTail();
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);

    // A second time opens it again.
    chooseInActionsMenu(window, installCommands);
    EXPECT_TRUE(waitFor([&] { return shownChoosers() == 2; })) << logTail();
    EXPECT_TRUE(waitFor([&] { return changedShare(home, grab(window)) > 0.2; }));
    pressEscape();
    EXPECT_TRUE(waitFor([&] { return changedShare(home, grab(window)) < 0.01; }));
    EXPECT_TRUE(korvena.isRunning());
}

TEST_F(ProgramChoosersTest, LocalAuditExportOpensTheFolderDialogAndCancelling)
{
    startWithCard(true);
    const XWindow window = *mainWindow();
    // One sale leaves an audit package in the outbox (no back end takes it here).
    const HttpReply sale = httpRequest(korvena.port(), "POST", u"/api/v3/invoices"_s, saleBody,
                                       {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}, {"RequestId", "choosers-1"}});
    ASSERT_EQ(sale.status, 200) << sale.body.toStdString() << logTail();

    chooseInActionsMenu(window, startLocalAudit);
    // "Confirm Audit Export": "Export" is the one button in the primary colour.
    QRect exportButton;
    ASSERT_TRUE(waitFor([&] {
        exportButton = filledBox(grab(window), QRect(0, 60, window.width, window.height - 60), QColor(0x40, 0x5f, 0x90));
        return exportButton.width() > 40 && exportButton.height() > 20;
    })) << "no confirmation dialog" << logTail();
    click(window, exportButton.center().x(), exportButton.center().y());
    ASSERT_TRUE(korvena.waitForDiagnostic(u"file dialog shown: Select export location"_s)) << logTail();

    pressEscape();
    // The export ends as cancelled: its progress dialog closes and "Audit export cancelled" is
    // told in a dialog that a tap beside it closes; the program goes on.
    EXPECT_TRUE(dismissDialogs(window)) << logTail();
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_FALSE(korvena.diagnostics().contains(u"cannot be shown"_s)) << logTail();
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);
}

TEST_F(ProgramChoosersTest, AFileDialogThatCannotBeMadeIsAnErrorDialog)
{
    // A machine without the folder list module that the toolkit's file dialog imports: its folder
    // hidden under an empty one in a mount namespace of the program's own.
    if (QProcess::execute(u"unshare"_s, {u"-m"_s, u"true"_s}) != 0)
        GTEST_SKIP() << "needs mount namespaces (root)";
    const QString module = QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + u"/Qt/labs/folderlistmodel"_s;
    ASSERT_TRUE(QFileInfo(module).isDir()) << "scripts/install-deps installs the module";
    korvena.setLauncher({u"unshare"_s, u"-m"_s, u"--propagation"_s, u"private"_s, u"sh"_s, u"-c"_s,
                         u"mount -t tmpfs none \"$0\" && exec \"$1\""_s, module});
    startWithCard(true);
    const XWindow window = *mainWindow();
    chooseInActionsMenu(window, installCommands);
    ASSERT_TRUE(korvena.waitForDiagnostic(u"the file dialog cannot be shown"_s)) << logTail();
    // "Error" with the reason, over the window; the program goes on.
    EXPECT_TRUE(waitFor([&] { return isDimmed(window); })) << "no error dialog" << logTail();
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_EQ(shownChoosers(), 0);
    EXPECT_TRUE(dismissDialogs(window));
    EXPECT_TRUE(korvena.isRunning());
    EXPECT_EQ(httpRequest(korvena.port(), "GET", u"/"_s).status, 200);
}

} // namespace
} // namespace korvena::test
