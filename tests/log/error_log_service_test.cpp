/*
 * Runs ErrorLogService against real files in a temporary home, with a clock the tests move by
 * hand, and checks what ends up on disk. An entry goes through logError into the file of its local
 * day, one JSON object per line, or waits in memory while the service is not started or the disk
 * refuses it; waiting entries are written before newer ones. Further tests cover rotation, purging
 * by age and size, range reading, ZIP export and the counting of repeated failures. Files that an
 * earlier run would have left are laid down before initialize.
 */
#include "models/exceptions/app_exception.h"
#include "services/system/connectivity_service.h"
#include "services/system/error_log_service.h"
#include "services/system/file_service.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/temporary_home.h"

#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

DateTime localAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return DateTime::fromFields({y, mo, d, h, mi, s}, false);
}

// A home of our own, the clock and timers in our hands.
class ErrorLogServiceTest : public ::testing::Test
{
protected:
    // The service goes first, while the clock, the home folder and the time zone it works with are
    // still there.
    ~ErrorLogServiceTest() override { m_service.reset(); }

    ErrorLogService &service()
    {
        // Made on first use, so a test can move the clock or lay down files before the service
        // exists. The connectivity source reports ethernet, which is why entries read isOnline as
        // true.
        if (!m_service) {
            auto connectivity = std::make_shared<ConnectivityService>(
                [] { return ConnectionKinds{ConnectionKind::ethernet}; }, u"localhost"_s);
            m_service = std::make_unique<ErrorLogService>(std::make_shared<FileService>(), connectivity);
        }
        return *m_service;
    }
    void initialize() { test::awaitTask(service().initialize()); }
    void log(const std::string &message, ErrorLogDetails details = {})
    {
        test::awaitTask(service().logError("APDU_ERROR", message, std::move(details)));
    }

    QString logFolder() const { return home.path() + u"/Documents/logs/errors"_s; }
    // Day files of earlier days, each with one empty entry.
    void writeDayFiles(std::initializer_list<QDate> dates) const
    {
        QDir().mkpath(logFolder());
        for (const QDate date : dates) {
            QFile file(dayFile(date));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Not a valid entry, as the required keys are missing; the tests that use these files
            // look only at whether they exist.
            file.write("{}\n");
        }
    }
    QString dayFile(QDate date) const { return logFolder() + u"/"_s + ErrorLogService::fileNameFor(date); }
    // The messages of a day file in file order, and how many lines it has.
    QStringList messagesIn(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList messages;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            try {
                messages.append(QString::fromStdString(ErrorLogEntry::fromJson(parseJson(line.toStdString())).message));
            } catch (...) {
                // Keeps a place for a line that cannot be read, so the list still shows where and
                // how many there are.
                messages.append(u"<damaged>"_s);
            }
        }
        return messages;
    }

    // Declared before the clock, whose starting time is a local time and so needs the zone to be
    // set.
    ScopedTimeZone zone{"Europe/Belgrade"};
    test::TemporaryHome home;
    test::FakeClock clock{localAt(2025, 3, 10, 12, 0, 0)};

private:
    std::unique_ptr<ErrorLogService> m_service;
};

} // namespace

TEST_F(ErrorLogServiceTest, EntriesBeforeStartAreBufferedThenWrittenFirstWithTheirContext)
{
    // The entries are numbered 0 to 100 and the buffer holds 100, so early 0 is lost and early 1
    // becomes the first line.
    for (int i = 0; i < 101; ++i)
        log("early " + std::to_string(i));
    EXPECT_EQ(service().bufferedCount(), 100u);    // the 101st pushed out the oldest

    initialize();
    EXPECT_TRUE(service().isInitialized());
    EXPECT_EQ(service().bufferedCount(), 0u);
    log("after start", {.errorCode = "6A80", .level = ErrorLogLevel::critical, .metadata = Json{{"sw", "6A80"}},
                        .requestPayload = std::string(10'241, 'x'), .stackTrace = std::nullopt});

    const QStringList messages = messagesIn(dayFile({2025, 3, 10}));
    ASSERT_EQ(messages.size(), 101);
    EXPECT_EQ(messages.first(), u"early 1"_s);
    EXPECT_EQ(messages[99], u"early 100"_s);
    EXPECT_EQ(messages.last(), u"after start"_s);

    const auto entries = test::awaitTask(service().getLogsForDate({2025, 3, 10}));
    ASSERT_EQ(entries.size(), 101u);
    const ErrorLogEntry &last = entries.back();
    EXPECT_EQ(last.timestamp.toIso8601(), "2025-03-10T12:00:00.000");
    EXPECT_EQ(last.level, ErrorLogLevel::critical);
    EXPECT_EQ(last.errorCode, "6A80");
    EXPECT_EQ(last.isOnline, true);
    EXPECT_TRUE(last.platform && last.osVersion && last.appVersion);
    EXPECT_EQ(last.requestPayload->size(), 10'220u + std::string("... [TRUNCATED]").size());
}

TEST_F(ErrorLogServiceTest, AFailedWriteIsRetriedWithTheNextEntryAndNothingIsLostOrDoubled)
{
    initialize();
    log("one");
    // The disk goes full: today's file now leads to a device that refuses every write.
    const QString today = dayFile({2025, 3, 10});
    ASSERT_TRUE(QFile::rename(today, today + u".saved"_s));
    // /dev/full opens normally and fails each write for lack of space, so the error comes at the
    // write and not at opening.
    ASSERT_TRUE(QFile::link(u"/dev/full"_s, today));
    // An open file follows a rename, so without this the service would go on writing to the saved
    // file.
    service().dispose();    // let the next entry open the file anew
    log("two");
    log("three");
    EXPECT_FALSE(service().isDiskEnabled());
    EXPECT_EQ(service().bufferedCount(), 2u);

    // Space again: the very next entry reaches the disk, after the buffered ones, each once.
    ASSERT_TRUE(QFile::remove(today));
    ASSERT_TRUE(QFile::rename(today + u".saved"_s, today));
    // No dispose here: the service has to let go of the failed file by itself and open the path
    // again, or four would not reach the restored file.
    log("four");
    EXPECT_TRUE(service().isDiskEnabled());
    EXPECT_EQ(service().bufferedCount(), 0u);
    EXPECT_EQ(messagesIn(today), (QStringList{u"one"_s, u"two"_s, u"three"_s, u"four"_s}));
}

TEST_F(ErrorLogServiceTest, APartialWriteIsTakenBackAndWrittenWholeOnce)
{
    initialize();
    log("one");
    const QString today = dayFile({2025, 3, 10});
    const qint64 size = QFileInfo(today).size();

    // A file-size limit lets only part of the next line reach the file.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Forty bytes let the next line through only as far as its timestamp. With the signal ignored,
    // a write past the limit gets an error instead of ending the process. Only the soft limit is
    // lowered, so the process may raise it again.
    tight.rlim_cur = rlim_t(size + 40);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    log("two");
    log("three");
    // Put back before the checks, since the limit holds for the whole process.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(QFileInfo(today).size(), size);    // no fragment left behind
    EXPECT_EQ(service().bufferedCount(), 2u);

    log("four");
    EXPECT_EQ(messagesIn(today), (QStringList{u"one"_s, u"two"_s, u"three"_s, u"four"_s}));
}

TEST_F(ErrorLogServiceTest, ALineCutByACrashDoesNotSwallowTheNextEntry)
{
    QDir().mkpath(logFolder());
    QFile cut(dayFile({2025, 3, 10}));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // The line stops inside a key and has no newline. The next entry must begin on a line of its
    // own; appended directly, it would become part of the damaged line.
    cut.write(R"({"timestamp":"2025-03-10T11:00:00.000","categ)");
    cut.close();
    initialize();
    log("after crash");
    EXPECT_EQ(messagesIn(cut.fileName()), (QStringList{u"<damaged>"_s, u"after crash"_s}));
}

TEST_F(ErrorLogServiceTest, RotatesAtLocalMidnightAndPurgesAfterThirtyDays)
{
    QDir().mkpath(logFolder());
    // A name without a readable date, or with another prefix, is not the service's to purge and
    // must survive.
    for (const QString &name : {u"esdc_errors_2020-01-01.jsonl"_s, u"esdc_errors_not-a-date.jsonl"_s,
                                u"esdc_errors_2025-02-09.jsonl"_s, u"other_2020-01-01.jsonl"_s}) {
        QFile file(logFolder() + u"/"_s + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    clock.advanceTo(localAt(2025, 3, 11, 23, 59, 0));
    initialize();
    // 2025-02-09 00:00 is 30 days and 23 hours before now; 2025-02-10 would not be.
    EXPECT_FALSE(QFile::exists(logFolder() + u"/esdc_errors_2020-01-01.jsonl"_s));
    EXPECT_FALSE(QFile::exists(logFolder() + u"/esdc_errors_2025-02-09.jsonl"_s));
    EXPECT_TRUE(QFile::exists(logFolder() + u"/esdc_errors_not-a-date.jsonl"_s));
    EXPECT_TRUE(QFile::exists(logFolder() + u"/other_2020-01-01.jsonl"_s));

    log("before midnight");
    clock.advanceTo(localAt(2025, 3, 12, 0, 0, 1));
    // The midnight timer opened the new day's file without any entry.
    EXPECT_TRUE(QFile::exists(dayFile({2025, 3, 12})));
    log("after midnight");
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 11})), (QStringList{u"before midnight"_s}));
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 12})), (QStringList{u"after midnight"_s}));

    // The daily purge (every 24 h from the start, 00:59 in summer time) takes the 11th once it is
    // more than 30 days old.
    clock.advanceTo(localAt(2025, 4, 11, 1, 0, 0));
    EXPECT_FALSE(QFile::exists(dayFile({2025, 3, 11})));
    EXPECT_TRUE(QFile::exists(dayFile({2025, 3, 12})));
}

TEST_F(ErrorLogServiceTest, RangesReadWholeCalendarDaysAcrossTheEndOfDaylightSaving)
{
    // Daylight saving ends at 03:00 on 26 October 2025: that day has 25 hours.
    clock.advanceTo(localAt(2025, 10, 25, 8, 0, 0));
    initialize();
    log("25th early");
    // This is 24 and a half hours after the day began. Midnight plus 24 hours would end the day at
    // 23:00 and miss this entry.
    clock.advanceTo(localAt(2025, 10, 26, 23, 30, 0));
    log("26th late");
    clock.advanceTo(localAt(2025, 10, 27, 0, 30, 0));
    log("27th");
    // A damaged line and a wrong level are skipped, the rest is read.
    QFile file(dayFile({2025, 10, 27}));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not json\n");
    file.write(R"({"timestamp":"2025-10-27T00:00:00.000","category":"C","level":"fatal","message":"m"})" "\n");
    file.close();

    // The first entry, at 08:00, lies before the start time and the second after the end time;
    // both count because their days do.
    const ErrorLogExportRange range{localAt(2025, 10, 25, 10, 0, 0), localAt(2025, 10, 26, 9, 0, 0)};
    const auto entries = test::awaitTask(service().getLogsInRange(range));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "25th early");
    EXPECT_EQ(entries[1].message, "26th late");
    EXPECT_EQ(test::awaitTask(service().getLogsForDate({2025, 10, 27})).size(), 1u);
    EXPECT_FALSE(test::awaitTask(service().hasLogsInRange({localAt(2025, 10, 28), localAt(2025, 10, 30)})));
}

TEST_F(ErrorLogServiceTest, ExportsARangeAsZipWithTextAndJson)
{
    initialize();
    log("first", {.errorCode = "2100"});
    clock.advance(3600s);
    log("second");
    const QString target = home.path() + u"/export"_s;
    QDir().mkpath(target);

    // Nothing in range: a clear failure and no file.
    try {
        test::awaitTask(service().exportLogs({localAt(2025, 1, 1), localAt(2025, 1, 2)}, target));
        ADD_FAILURE() << "exported an empty range";
    } catch (const GeneralException &error) {
        EXPECT_EQ(error.message(), "No logs found in selected date range");
    }
    EXPECT_TRUE(QDir(target).isEmpty());

    const QString path = test::awaitTask(service().exportLogs({localAt(2025, 3, 10), localAt(2025, 3, 10, 23)}, target));
    EXPECT_EQ(path, target + u"/esdc_errors_unknown_2025-03-10.zip"_s);

    QProcess unzip;
    // -Z1 lists the names in the archive one per line, in archive order, so the text file has to
    // come before the JSON.
    unzip.start(u"unzip"_s, {u"-Z1"_s, path});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.readAllStandardOutput(),
              "esdc_errors_2025-03-10_to_2025-03-10.txt\nesdc_errors_2025-03-10_to_2025-03-10.json\n");

    unzip.start(u"unzip"_s, {u"-p"_s, path, u"esdc_errors_2025-03-10_to_2025-03-10.txt"_s});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const std::string text = unzip.readAllStandardOutput().toStdString();
    // rfind from position 0 can match only at the start, so this checks that the text begins with
    // the first entry.
    EXPECT_EQ(text.rfind("[2025-03-10 12:00:00] [ERROR] [APDU_ERROR]\n  Code: 2100\n  Message: first\n", 0), 0u) << text;
    EXPECT_NE(text.find("[2025-03-10 13:00:00] [ERROR] [APDU_ERROR]\n  Message: second\n"), std::string::npos);

    unzip.start(u"unzip"_s, {u"-p"_s, path, u"esdc_errors_2025-03-10_to_2025-03-10.json"_s});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const Json json = parseJson(unzip.readAllStandardOutput().toStdString());
    std::vector<std::string> keys;
    for (const auto &[key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"exportDate", "rangeStart", "rangeEnd", "logsCount", "logs"}));
    EXPECT_EQ(json["exportDate"], "2025-03-10T13:00:00.000");
    EXPECT_EQ(json["rangeStart"], "2025-03-10T00:00:00.000");
    EXPECT_EQ(json["logsCount"], 2);
    EXPECT_EQ(json["logs"][1]["message"], "second");
}

TEST_F(ErrorLogServiceTest, TheSameFailureUnderOneKeyIsWrittenOnceADayWithACount)
{
    initialize();
    const auto failing = [&](const std::string &package, const std::string &message) {
        ErrorLogDetails details;
        // The key names the package, so two packages with the same message are counted apart.
        details.repeatKey = "audit:" + package;
        details.metadata = Json{{"invoiceNumber", package}};
        test::awaitTask(service().logError("TAXCORE_ERROR", message, std::move(details)));
    };
    // Fifty runs of five minutes take the clock from 12:00 to 16:10, still the same day.
    for (int run = 0; run < 50; ++run) {
        failing("A-1", "503");
        failing("A-2", "503");
        clock.advance(5min);
    }
    failing("A-1", "401");    // another failure of the same package is news
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})), (QStringList{u"503"_s, u"503"_s, u"401"_s}));

    clock.advanceTo(localAt(2025, 3, 11, 9, 0, 0));
    failing("A-2", "503");
    failing("A-2", "503");
    const std::vector<ErrorLogEntry> nextDay = test::awaitTask(service().getLogsForDate({2025, 3, 11}));
    ASSERT_EQ(nextDay.size(), 1u);
    // A-2 failed 50 times the day before and was written once, which leaves 49 for the count. The
    // second failure of this day is held back again, and the package's own metadata stays beside
    // the count.
    EXPECT_EQ(nextDay[0].metadata->value("timesLeftOut", 0), 49);
    EXPECT_EQ(nextDay[0].metadata->value("invoiceNumber", ""), "A-2");
}

TEST_F(ErrorLogServiceTest, EachOfAMonthsWaitingPackagesFailingAtEverySynchronisationIsWrittenOnceADay)
{
    initialize();
    // More than a day's file holds twice over.
    constexpr int packages = 21000;
    const auto synchronisation = [&] {
        for (int i = 0; i < packages; ++i) {
            ErrorLogDetails details;
            details.repeatKey = "audit:KVTS0001-KVTS0001-" + std::to_string(i);
            test::awaitTask(service().logError("TAXCORE_ERROR", "503", std::move(details)));
        }
        clock.advance(5min);
    };
    synchronisation();
    // The second round adds nothing, which needs the service to remember each of the 21,000 keys.
    // If it dropped old keys, their packages would be written again.
    synchronisation();
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})).size(), packages);

    clock.advanceTo(localAt(2025, 3, 11, 9, 0, 0));
    synchronisation();
    const std::vector<ErrorLogEntry> nextDay = test::awaitTask(service().getLogsForDate({2025, 3, 11}));
    ASSERT_EQ(nextDay.size(), std::size_t(packages));
    for (const std::size_t at : {std::size_t(0), std::size_t(packages - 1)}) {
        SCOPED_TRACE(at);
        const Json metadata = nextDay[at].metadata.value_or(Json::object());
        EXPECT_EQ(metadata.is_object() ? metadata.value("timesLeftOut", 0) : 0, 1);
    }
}

TEST_F(ErrorLogServiceTest, ADaysFileStopsAtItsCapButKeepsTheFirstEntryOfEachCategory)
{
    initialize();
    ErrorLogDetails big;
    big.requestPayload = std::string(20000, 'p');
    // Each payload is cut to 10,235 bytes, so a line takes more than 10,000 and this many entries
    // go past the cap.
    const int entries = int(ErrorLogService::maxDayBytes / 10000) + 50;
    for (int i = 0; i < entries; ++i)
        log("entry " + std::to_string(i), big);
    // A new category still gets its first entry once others are being left out, so some room below
    // the cap must remain for it. The entry after it belongs to a category already written and is
    // dropped.
    test::awaitTask(service().logError("TIME_SYNC_ERROR", "first of its kind today", big));
    log("one more", big);
    const QFileInfo file(dayFile({2025, 3, 10}));
    EXPECT_LE(file.size(), ErrorLogService::maxDayBytes);
    const QStringList messages = messagesIn(file.filePath());
    EXPECT_TRUE(messages.contains(u"entry 0"_s));
    EXPECT_FALSE(messages.contains(u"one more"_s));
    EXPECT_EQ(messages.filter(u"reached"_s).size(), 1) << "the note that entries are left out, once";
    EXPECT_EQ(messages.last(), u"first of its kind today"_s);

    // The next day starts afresh.
    clock.advanceTo(localAt(2025, 3, 11, 8, 0, 0));
    log("next day", big);
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 11})), (QStringList{u"next day"_s}));
}

TEST_F(ErrorLogServiceTest, ADaysFileNearItsCapTakesNoEntryThatWouldPassIt)
{
    // What an earlier start of the day left: a few hundred bytes short of the cap.
    QDir().mkpath(logFolder());
    {
        QFile file(dayFile({2025, 3, 10}));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(1023, 'x') + '\n';
        // Full lines of 1,024 bytes come first, then a shorter one fills the file up to 300 bytes
        // below the cap.
        while (file.size() + line.size() <= ErrorLogService::maxDayBytes - 300)
            file.write(line);
        file.write(QByteArray(ErrorLogService::maxDayBytes - 300 - file.size() - 1, 'x') + '\n');
    }
    initialize();
    ErrorLogDetails big;
    // With 2,000 bytes of payload none of these lines fits into the 300 left. Being the first of
    // its category does not let an entry pass the cap.
    big.requestPayload = std::string(2000, 'p');
    // Each the first of its category today, and none fits.
    for (const char *category : {"APDU_ERROR", "TIME_SYNC_ERROR", "TAXCORE_ERROR"})
        test::awaitTask(service().logError(category, "does not fit", big));
    EXPECT_LE(QFileInfo(dayFile({2025, 3, 10})).size(), ErrorLogService::maxDayBytes);
}

TEST_F(ErrorLogServiceTest, PastTheTotalCapTheOldestDaysGoFirstAndTodayStays)
{
    QDir().mkpath(logFolder());
    // Eleven days of 7 MiB each, all younger than the 30 days of retention.
    const QByteArray day(7 << 20, 'x');
    // The days run from 28 February to 10 March, today, and hold 77 MiB together.
    for (int d = 1; d <= 11; ++d) {
        QFile file(dayFile(QDate(2025, 2, 27).addDays(d)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(day);
    }
    initialize();
    log("today");
    qint64 total = 0;
    for (const QFileInfo &info : QDir(logFolder()).entryInfoList(QDir::Files))
        total += info.size();
    EXPECT_LE(total, ErrorLogService::maxTotalBytes);
    EXPECT_FALSE(QFile::exists(dayFile({2025, 2, 28})));
    EXPECT_FALSE(QFile::exists(dayFile({2025, 3, 1})));
    EXPECT_TRUE(QFile::exists(dayFile({2025, 3, 10})));
    // Today's file was filled without a newline, and the entry still has to end up on a line of
    // its own.
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})).last(), u"today"_s);
}

TEST_F(ErrorLogServiceTest, NothingIsWrittenWhileTheDiskIsNearlyFullAndItWaitsInMemory)
{
    qint64 free = qint64(1) << 30;
    // The source reads free through a reference, so the test changes the disk space by assigning
    // to it.
    ErrorLogService::setFreeSpaceSource([&free](const QString &) { return free; });
    initialize();
    log("room");
    // The space is still above the minimum, but one entry is longer than 100 bytes and would take
    // it below.
    free = ErrorLogService::minFreeBytes + 100;
    log("no room");
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})), (QStringList{u"room"_s}));
    EXPECT_EQ(service().bufferedCount(), 1u);
    free = qint64(1) << 30;
    log("room again");
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})), (QStringList{u"room"_s, u"no room"_s, u"room again"_s}));
    // The source is static and refers to a local variable, so it must be cleared before the test
    // ends.
    ErrorLogService::setFreeSpaceSource({});
}

TEST_F(ErrorLogServiceTest, AClockSetYearsAheadPurgesNothing)
{
    writeDayFiles({QDate(2025, 3, 1), QDate(2025, 3, 9)});
    initialize();
    log("before the step");
    // Sets the clock without time having passed. By its reading the two older files are over 400
    // days old, yet those days never went by, so the files must stay. The entry after the step
    // does not go into the file of the 10th.
    clock.stepWallClock(std::chrono::hours(24 * 400));
    log("after the step");
    // The daily purge runs, with the clock 400 days ahead.
    clock.advance(ErrorLogService::purgeInterval + 1min);
    EXPECT_TRUE(QFile::exists(dayFile({2025, 3, 1})));
    EXPECT_TRUE(QFile::exists(dayFile({2025, 3, 9})));
    EXPECT_EQ(messagesIn(dayFile({2025, 3, 10})), (QStringList{u"before the step"_s}));
}

TEST_F(ErrorLogServiceTest, AMachineAsleepForWeeksPurgesAsTheDaysGoBy)
{
    writeDayFiles({QDate(2025, 3, 1), QDate(2025, 3, 9)});
    initialize();
    log("before the sleep");
    // Five weeks asleep: time has passed, the clock was not set.
    clock.suspend(std::chrono::hours(24 * 35));
    log("after the sleep");
    clock.advance(ErrorLogService::purgeInterval + 1min);
    // By the purge a day later the two files are some 45 and 37 days old. In contrast to a stepped
    // clock, these days did pass, so the files go.
    EXPECT_FALSE(QFile::exists(dayFile({2025, 3, 1})));
    EXPECT_FALSE(QFile::exists(dayFile({2025, 3, 9})));
    // 35 days after 10 March is 14 April.
    EXPECT_EQ(messagesIn(dayFile({2025, 4, 14})), (QStringList{u"after the sleep"_s}));
}
