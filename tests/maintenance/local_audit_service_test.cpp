/*
 * Runs LocalAuditService against a temporary card environment and checks what it copies, what it
 * reports and how it ends. An export goes from the outbox through the folder picker to a new
 * folder named by the UID, reporting a status per stage and a position per copied file. The tests
 * cover the outcomes exported, cancelled, failed and nothingToExport, the tracking in
 * ProgressService and the formatting of sizes. The environment has to be set up with
 * insertConfiguredCard before the outbox is used.
 */
#include "maintenance/given_path_picker.h"
#include "maintenance/maintenance_fixture.h"

#include "data/app_state_manager.h"
#include "services/progress_service.h"
#include "services/taxcore/local_audit_service.h"
#include "support/fake_clock.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

class LocalAuditTest : public test::MaintenanceTest
{
protected:
    // What one export produced: its result and both callback streams in the order they arrived.
    struct Run
    {
        LocalAuditResult result;
        QStringList statuses;
        std::vector<std::pair<int, int>> progress;
    };

    Run exportTo(std::optional<QString> folder)
    {
        Run run;
        // The picker answers with the given folder, or cancels on nullopt, so no real dialog
        // opens.
        LocalAuditService service(std::make_shared<test::GivenPathPicker>(std::move(folder)));
        // Both callbacks write into the local run by reference. That holds because awaitTask hands
        // back the result here, before run leaves the function.
        run.result = awaitTask(service.exportAuditPackages(
            [&](int position, int total) { run.progress.emplace_back(position, total); },
            [&](const QString &status) { run.statuses << status; }));
        return run;
    }

    // Looked up anew on each call, since the folder belongs to the current environment; call it
    // after insertConfiguredCard.
    QString outbox() { return env()->findDestination(DataType::outbox); }
    QTemporaryDir target;
};

} // namespace

TEST_F(LocalAuditTest, CopiesTheOutboxAndTheProofOfAuditRequestIntoAFolderNamedByTheUid)
{
    // Fixes the time that ends up in the name of the second export folder, so it has to stay in
    // scope until then.
    test::FakeClock clock(DateTime::parse("2024-03-15T10:20:30.456"));
    const QString uidFolder = insertConfiguredCard();
    write(outbox() + u"/AAAA-1.json"_s, "{\"iv\":\"1\"}");
    write(outbox() + u"/AAAA-2.json"_s, QByteArray(3000, 'x'));
    // A sub-folder among the packages: it is neither counted as pending nor copied, but it does
    // raise the progress total to 3.
    QDir(outbox()).mkdir(u"nested"_s);
    write(uidFolder + u"/KVTS0001.arp"_s, "{\"auditRequestPayload\":\"AQ==\"}");

    // Statistics need no folder choice, so a null picker is enough here.
    const AuditStatistics statistics = awaitTask(LocalAuditService(nullptr).getAuditStatistics());
    EXPECT_EQ(statistics.pendingCount, 2);
    // The first package is 10 bytes long. The sum of 3010 divided by 1024 is 2.94, shown as "2.9
    // KB".
    EXPECT_EQ(statistics.totalSize, 10 + 3000);
    EXPECT_EQ(statistics.formattedSize, u"2.9 KB"_s);

    const Run first = exportTo(target.path());
    ASSERT_EQ(first.result.outcome, LocalAuditResult::Outcome::exported) << first.result.message.toStdString();
    EXPECT_EQ(first.result.folder, target.path() + u"/KVTS0001"_s);
    // The message counts the two packages and leaves out the .arp file, although that is copied
    // too.
    EXPECT_EQ(first.result.message, u"Successfully exported 2 files"_s);
    EXPECT_EQ(first.statuses, (QStringList{u"Locating outbox directory..."_s, u"Select export location..."_s,
                                           u"Creating export folder..."_s, u"Copying audit packages..."_s,
                                           u"Copying APR file..."_s}));
    // Sorted listing: AAAA-1.json, AAAA-2.json, nested; the sub-folder counts in the total only.
    EXPECT_EQ(first.progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(read(first.result.folder + u"/AAAA-1.json"_s), "{\"iv\":\"1\"}");
    EXPECT_EQ(read(first.result.folder + u"/AAAA-2.json"_s), QByteArray(3000, 'x'));
    EXPECT_EQ(read(first.result.folder + u"/KVTS0001.arp"_s), "{\"auditRequestPayload\":\"AQ==\"}");
    // Two packages and the .arp make 3. Hidden entries are listed as well, so a leftover whose
    // name starts with a dot would be noticed.
    EXPECT_EQ(QDir(first.result.folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3)
        << "no write test or partial file left behind";
    // It copies: the outbox is as it was.
    EXPECT_EQ(QDir(outbox()).entryList(QDir::Files).size(), 2);

    // The target now holds a KVTS0001 folder. The second export leaves it alone and adds the time
    // to its own name: 10:20:30.456 becomes T10-20-30, without the fraction and with hyphens for
    // colons.
    const Run second = exportTo(target.path());
    ASSERT_TRUE(second.result.isExported());
    EXPECT_EQ(second.result.folder, target.path() + u"/KVTS0001_2024-03-15T10-20-30"_s);
    EXPECT_TRUE(QRegularExpression(u"_\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d$"_s).match(second.result.folder).hasMatch());
    EXPECT_EQ(read(second.result.folder + u"/AAAA-2.json"_s), QByteArray(3000, 'x'));
}

TEST_F(LocalAuditTest, ACancelledChoiceIsToldFromAFolderThatCannotBeWritten)
{
    insertConfiguredCard();
    // With an empty outbox the outcome would be nothingToExport, so a package is needed to get as
    // far as the folder.
    write(outbox() + u"/AAAA-1.json"_s, "{}");

    const Run cancelled = exportTo(std::nullopt);
    EXPECT_EQ(cancelled.result.outcome, LocalAuditResult::Outcome::cancelled);
    EXPECT_EQ(cancelled.result.message, u"Export cancelled"_s);

    // The kernel refuses new folders under /proc whoever asks, root included.
    const Run refused = exportTo(u"/proc/self"_s);
    EXPECT_EQ(refused.result.outcome, LocalAuditResult::Outcome::failed);
    EXPECT_EQ(refused.result.message, u"Cannot write to selected directory. Please choose a different location."_s);
    // The refusal comes before the copying stage, so no position was reported and no copy status
    // shown.
    EXPECT_TRUE(refused.progress.empty());
    EXPECT_FALSE(refused.statuses.contains(u"Copying audit packages..."_s));

    // Root ignores permission bits and could write anyway, so this part runs for ordinary users
    // only.
    if (geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(target.path(), QFile::ReadOwner | QFile::ExeOwner));
        const Run readOnly = exportTo(target.path());
        EXPECT_EQ(readOnly.result.outcome, LocalAuditResult::Outcome::failed);
        EXPECT_TRUE(QDir(target.path()).isEmpty());
        // Gives back the write permission before the fixture goes. The checks above are EXPECTs,
        // so a failing one does not skip this line.
        QFile::setPermissions(target.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(LocalAuditTest, NothingToExportAndNoEnvironmentEndTheTrackedOperation)
{
    auto progress = serviceLocator().get<ProgressService>();
    const Run noEnvironment = exportTo(target.path());
    EXPECT_EQ(noEnvironment.result.outcome, LocalAuditResult::Outcome::failed);
    EXPECT_EQ(noEnvironment.result.message, u"Environment not configured"_s);
    // A failed export must close its tracked operation too, otherwise it would still count as
    // active.
    EXPECT_TRUE(progress->isCompleted(LocalAuditService::operationId));
    EXPECT_FALSE(progress->isActive(LocalAuditService::operationId));

    insertConfiguredCard();
    const Run empty = exportTo(target.path());
    EXPECT_EQ(empty.result.outcome, LocalAuditResult::Outcome::nothingToExport);
    EXPECT_EQ(empty.result.message, u"No audit packages to export"_s);
    // With nothing to copy, not even the UID folder is created.
    EXPECT_TRUE(QDir(target.path()).isEmpty());

    // Files that are no packages are not counted but still exported; no ".arp" is no failure.
    write(outbox() + u"/note.txt"_s, "n");
    // Pending count and export differ on purpose here: note.txt gives 0 pending packages, yet the
    // export below copies it and reports 1 file.
    EXPECT_EQ(awaitTask(LocalAuditService(nullptr).getAuditStatistics()).pendingCount, 0);
    const Run other = exportTo(target.path());
    ASSERT_TRUE(other.result.isExported());
    EXPECT_EQ(other.result.message, u"Successfully exported 1 files"_s);
    EXPECT_EQ(read(other.result.folder + u"/note.txt"_s), "n");
}

TEST(LocalAuditFormat, SizesWithOneDecimal)
{
    struct Case { std::int64_t bytes; const char16_t *text; };
    // Values on both sides of each unit limit. The unit is chosen before rounding, so 1048575
    // bytes stay in KB and show as "1024.0 KB", while one byte more gives "1.0 MB". The LL suffix
    // keeps 5 * 1073741824 from overflowing a 32-bit int.
    for (const Case &c : std::vector<Case>{{0, u"0 B"}, {1023, u"1023 B"}, {1024, u"1.0 KB"}, {1536, u"1.5 KB"},
                                           {1048575, u"1024.0 KB"}, {1048576, u"1.0 MB"},
                                           {1073741823, u"1024.0 MB"}, {1073741824, u"1.0 GB"},
                                           {5LL * 1073741824, u"5.0 GB"}}) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(LocalAuditService::formatBytes(c.bytes), QString::fromUtf16(c.text));
    }
}
