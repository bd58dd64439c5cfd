/*
 * Takes the log service through start, writing, the change of day and the purge of old files, and
 * judges it by the files on disk. A fake clock supplies the time and fires the midnight timer, so
 * days pass without waiting; it is set up before the service in the tests that depend on dates.
 * The old log files are created on the spot and carry their age only in their names, so the purge
 * has to go by the name and not by the file's own time stamp.
 */
#include "models/exceptions/app_exception.h"
#include "services/system/log_rotation_service.h"
#include "support/await_task.h"
#include "support/fake_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::FakeClock;

namespace {
// An unreadable file gives an empty list. The closing newline would leave an empty last entry,
// which is dropped: "a\nb\n" gives two lines, and an empty file gives none.
QStringList lines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}
// Creates an empty file, or empties an existing one. A failed assertion leaves only this helper,
// so the calling test carries on.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}
} // namespace

TEST(LogRotationService, DailyFilesRotationAtLocalMidnightAndPurge)
{
    QTemporaryDir documents;
    // 23:59:59.5 local on 10 March 2024.
    FakeClock clock(DateTime::fromFields({2024, 3, 10, 23, 59, 59, 500, 0}, false));
    const QString logs = documents.path() + u"/logs"_s;
    ASSERT_TRUE(QDir().mkpath(logs + u"/errors"_s));
    touch(logs + u"/app_log_2024-02-09.jsonl"_s); // 31 days back: purged at start
    touch(logs + u"/app_log_2024-02-11.jsonl"_s); // 28 days back: kept
    // A name whose date part cannot be read must survive the purge.
    touch(logs + u"/app_log_notadate.jsonl"_s);
    touch(logs + u"/errors/app_log_2020-01-01.jsonl"_s); // another folder: untouched

    LogRotationService service(documents.path());
    awaitTask(service.initialize());
    EXPECT_FALSE(QFile::exists(logs + u"/app_log_2024-02-09.jsonl"_s));
    EXPECT_TRUE(QFile::exists(logs + u"/app_log_2024-02-11.jsonl"_s));
    EXPECT_TRUE(QFile::exists(logs + u"/app_log_notadate.jsonl"_s));
    EXPECT_TRUE(QFile::exists(logs + u"/errors/app_log_2020-01-01.jsonl"_s));

    // The caller hands over only the metadata; the message in the expected line comes from the
    // service.
    awaitTask(service.info(Json{{"version", "current"}, {"platform", "linux"}}));
    EXPECT_EQ(lines(logs + u"/app_log_2024-03-10.jsonl"_s),
              QStringList{uR"({"timestamp":"2024-03-10T23:59:59.500","level":"info","message":"Application initialized","metadata":{"version":"current","platform":"linux"}})"_s});

    // The midnight timer opens the new day's file by itself.
    clock.advance(499ms);
    // The clock started at 59.500 seconds, so after 499 ms it stands one millisecond short of
    // midnight and the old file must still be open.
    EXPECT_EQ(service.openFileDate(), QDate(2024, 3, 10));
    clock.advance(1ms);
    EXPECT_EQ(service.openFileDate(), QDate(2024, 3, 11));
    EXPECT_TRUE(QFile::exists(logs + u"/app_log_2024-03-11.jsonl"_s));

    awaitTask(service.warning(Json()));
    EXPECT_EQ(lines(logs + u"/app_log_2024-03-11.jsonl"_s),
              QStringList{uR"({"timestamp":"2024-03-11T00:00:00.000","level":"warning","message":"Application shutdown initiated","metadata":null})"_s});
    // Still the single line written before midnight, so the warning went to the new file alone.
    EXPECT_EQ(lines(logs + u"/app_log_2024-03-10.jsonl"_s).size(), 1);

    // Two days later the next midnights purge on the way: 11 February is 30 days + behind on 13 March.
    clock.advance(48h);
    EXPECT_EQ(service.openFileDate(), QDate(2024, 3, 13));
    EXPECT_FALSE(QFile::exists(logs + u"/app_log_2024-02-11.jsonl"_s));

    service.dispose();
    // Disposing closes the open file and also cancels the timer for the next midnight, which the
    // timer count below confirms.
    EXPECT_EQ(service.openFileDate(), std::nullopt);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
}

// Both cases reach the same date: 10 March 23:00 plus 35 days is 14 April 23:00, and one more hour
// gives the 15th. Only time that really passed may age a log file. After a sleep the old file
// goes, but after a jump of the wall clock it stays, so a wrongly set clock cannot wipe the logs.
TEST(LogRotationService, TheMidnightPurgeAfterASleepPurgesAndAfterASetClockDoesNot)
{
    struct Case { const char *name; std::chrono::hours asleep; std::chrono::hours step; bool purged; };
    for (const Case &c : std::vector<Case>{{"five weeks asleep", 35 * 24h, 0h, true},
                                           {"set five weeks ahead", 0h, 35 * 24h, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir documents;
        FakeClock clock(DateTime::fromFields({2024, 3, 10, 23, 0, 0, 0, 0}, false));
        const QString logs = documents.path() + u"/logs"_s;
        ASSERT_TRUE(QDir().mkpath(logs));
        touch(logs + u"/app_log_2024-03-01.jsonl"_s);
        LogRotationService service(documents.path());
        awaitTask(service.initialize());
        // The file is nine days old at the start and must outlive the first purge; otherwise its
        // absence later would prove nothing.
        ASSERT_TRUE(QFile::exists(logs + u"/app_log_2024-03-01.jsonl"_s));

        // One of the two amounts is zero in each case, so only one kind of jump takes place.
        clock.suspend(c.asleep);
        clock.stepWallClock(c.step);
        // The midnight timer, armed for the evening's midnight, fires an hour after waking.
        clock.advance(1h);
        EXPECT_EQ(service.openFileDate(), QDate(2024, 4, 15));
        EXPECT_EQ(QFile::exists(logs + u"/app_log_2024-03-01.jsonl"_s), !c.purged);
        service.dispose();
    }
}

// A plain file stands where the documents folder is expected, so the logs folder cannot be created
// below it, and initialize has to report that as an AppException.
TEST(LogRotationService, FailsToInitializeWhenTheFolderCannotBeMade)
{
    QTemporaryDir dir;
    touch(dir.path() + u"/file"_s);
    LogRotationService service(dir.path() + u"/file"_s); // a file where the folder should be
    EXPECT_THROW(awaitTask(service.initialize()), AppException);
}
