/*
 * Records failures as one JSON object per line in a file for each local day, and exports a range
 * of them as a zip. An entry is completed, checked for repetition, then written under size and
 * free-space limits, or kept in a bounded memory buffer while the disk is unavailable. Opening a
 * day's file writes the buffer out first, so waiting entries go ahead of newer ones. One
 * asynchronous lock orders initialization, logging, midnight rotation and purging; the private
 * steps below expect it to be held. Nothing reaches the disk before initialize() has been called.
 */
#include "services/system/error_log_service.h"

#include "models/exceptions/app_exception.h"
#include "services/mrc_service.h"
#include "services/registry/service_locator.h"
#include "services/system/connectivity_service.h"
#include "services/system/file_service.h"
#include "utils/clock.h"
#include "utils/day_files.h"
#include "utils/detached_task.h"
#include "utils/device_info.h"
#include "utils/logger.h"
#include "utils/zip_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Names the day files and also selects them when the folder is listed, so a changed prefix would
// leave older files outside the caps and the purge.
const QString errorLogPrefix = u"esdc_errors_"_s;

// Static to the process, so all instances share it. It is empty until set, and callers test it
// before calling.
ErrorLogService::EnvironmentSource &environmentSource()
{
    static ErrorLogService::EnvironmentSource source;
    return source;
}

ErrorLogService::FreeSpaceSource &freeSpaceSource()
{
    static ErrorLogService::FreeSpaceSource source;
    return source;
}

qint64 freeBytes(const QString &folder)
{
    if (freeSpaceSource())
        return freeSpaceSource()(folder);
    const QStorageInfo storage(folder);
    // Unknown counts as room: the write itself then tells.
    return storage.isValid() ? storage.bytesAvailable() : std::numeric_limits<qint64>::max();
}

// The line feed ends the record and readers split on it, so the JSON itself must hold no raw line
// break.
QByteArray lineOf(const ErrorLogEntry &entry)
{
    return QByteArray::fromStdString(writeJson(entry.toJson()) + "\n");
}

// Days are local: an entry at 23:30 belongs to that evening's file even where UTC is already on
// the next date.
QDate localDate(const DateTime &t)
{
    const DateTime::Fields f = t.toLocal().fields();
    return QDate(f.year, f.month, f.day);
}

DateTime localMidnight(QDate date)
{
    return DateTime::fromFields({date.year(), date.month(), date.day()}, false);
}

QString isoDate(QDate date)
{
    return date.toString(u"yyyy-MM-dd"_s);
}

void sortByTimestamp(std::vector<ErrorLogEntry> &entries)
{
    // Stable, so entries with equal timestamps keep the order in which they were recorded.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ErrorLogEntry &a, const ErrorLogEntry &b) { return a.timestamp < b.timestamp; });
}

void logFailure(const std::string &prefix, const std::exception_ptr &error)
{
    Logger::error(prefix + exceptionText(error));
}

} // namespace

ErrorLogService::ErrorLogService(std::shared_ptr<FileService> files, std::shared_ptr<ConnectivityService> connectivity)
    : m_files(std::move(files)), m_connectivity(std::move(connectivity))
{
    // Single shot because local days differ in length; onMidnight() arms it again each time.
    m_midnightTimer.setSingleShot(true);
    QObject::connect(&m_midnightTimer, &Timer::timeout, &m_midnightTimer, [this] { onMidnight(); });
    QObject::connect(&m_purgeTimer, &Timer::timeout, &m_purgeTimer, [this] {
        // The service is passed as a parameter, not captured: a coroutine copies its parameters
        // into its frame, whereas captures would die with the temporary lambda at the first
        // suspension.
        startDetached([](ErrorLogService *self) -> QCoro::Task<> {
            const AsyncLock::Guard guard = co_await self->m_lock.lock();
            self->purgeOldLogs();
        }(this), "ErrorLogService.purge");
    });
}

ErrorLogService::~ErrorLogService()
{
    dispose();
}

void ErrorLogService::setEnvironmentSource(EnvironmentSource source)
{
    environmentSource() = std::move(source);
}

void ErrorLogService::setFreeSpaceSource(FreeSpaceSource source)
{
    freeSpaceSource() = std::move(source);
}

QString ErrorLogService::fileNameFor(QDate date)
{
    return errorLogPrefix + isoDate(date) + u".jsonl"_s;
}

// Needs m_logFolder to be set: with an empty folder the result would be a path in the file system
// root.
QString ErrorLogService::pathFor(QDate date) const
{
    return m_logFolder + u"/"_s + fileNameFor(date);
}

QCoro::Task<> ErrorLogService::initialize()
{
    const AsyncLock::Guard guard = co_await m_lock.lock();
    co_await initializeLocked();
}

// The caller must hold the lock; logError() already does when it retries. A failure is logged, not
// thrown, and leaves m_isInitialized false so that a later entry can try again. Once it has
// succeeded, further calls do nothing.
QCoro::Task<> ErrorLogService::initializeLocked()
{
    if (m_isInitialized)
        co_return;
    m_hasTriedInitialize = true;
    try {
        const QString documents = co_await m_files->getAppDocumentsPath();
        const QString folder = documents + u"/logs/errors"_s;
        if (!QDir().mkpath(folder))
            throw GeneralException("Cannot create directory: " + folder.toStdString());
        // Set as soon as the directory exists, so stored logs stay readable even if a later step
        // fails.
        m_logFolder = folder;
        m_folderFailure = nullptr;

        // Device details are optional: without them entries are still logged, just without the
        // versions.
        try {
            m_platform = DeviceInfo::platform();
            m_osVersion = DeviceInfo::osVersion();
            m_appVersion = DeviceInfo::appVersion();
        } catch (...) {
            m_osVersion.reset();
            m_appVersion.reset();
            logFailure("Failed to read device information: ", std::current_exception());
        }

        // Order matters: today's file is opened first, so that the purge and the cap know which
        // file is in use. Opening it also writes out entries buffered before the start.
        checkRotation();
        purgeOldLogs();
        dropOldestDaysOverCap();
        armMidnightTimer();
        m_purgeTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(purgeInterval));
        m_isInitialized = true;
    } catch (...) {
        // Kept only when there is no folder at all; getLogsForDate() then throws this cause
        // instead of reporting an empty log.
        if (m_logFolder.isEmpty())
            m_folderFailure = std::current_exception();
        m_isDiskEnabled = false;
        logFailure("Failed to initialize ErrorLogService: ", std::current_exception());
    }
}

// Failures in here go to the Logger and not to the caller, so code that is already handling an
// error can await this without a second one.
QCoro::Task<> ErrorLogService::logError(std::string category, std::string message, Details details)
{
    try {
        // One at a time and in the order of the calls, so that entries reach the file in that order.
        const AsyncLock::Guard guard = co_await m_lock.lock();

        ErrorLogEntry entry;
        entry.platform = m_platform;
        entry.osVersion = m_osVersion;
        entry.appVersion = m_appVersion;
        if (environmentSource()) {
            // Caught separately: an entry without its seUid is worth more than no entry.
            try {
                entry.seUid = environmentSource()().seUid;
            } catch (...) {
                logFailure("ErrorLogService: no environment context: ", std::current_exception());
            }
        }
        try {
            if (m_connectivity)
                entry.isOnline = co_await m_connectivity->isConnected();
        } catch (...) {
            // Unset means unknown, which differs from a recorded false.
            entry.isOnline.reset();
        }
        // Read while the lock is held and after the connectivity check, so timestamps follow the
        // writing order unless the clock is set back.
        entry.timestamp = DateTime::now();
        entry.category = std::move(category);
        entry.level = details.level;
        entry.errorCode = std::move(details.errorCode);
        entry.message = std::move(message);
        entry.stackTrace = std::move(details.stackTrace);
        entry.metadata = std::move(details.metadata);
        if (details.requestPayload)
            entry.requestPayload = ErrorLogEntry::limitRequestPayload(std::move(*details.requestPayload));
        // Checked before any disk work or buffering, so repeats take no space in either. The call
        // may also add the count of earlier repeats to the entry's metadata.
        if (details.repeatKey && isRepeat(entry, *details.repeatKey))
            co_return;

        // A failed start is tried again with the next entry, so the entries reach the disk once it works.
        if (!m_isInitialized && m_hasTriedInitialize)
            co_await initializeLocked();
        // Covers both a start that has not been asked for yet and one that failed again just now.
        if (!m_isInitialized) {
            buffer(std::move(entry));
            co_return;
        }
        // Done for each entry as well as at midnight, so a late timer cannot put an entry into
        // yesterday's file. It is also what reopens the file after a failed write.
        checkRotation();
        if (!m_isDiskEnabled || !m_file) {
            buffer(std::move(entry));
            co_return;
        }
        if (!writeCapped(entry)) {
            // Makes the next checkRotation() reopen the file, which writes this buffered entry
            // before the newer one.
            m_isDiskEnabled = false;
            buffer(std::move(entry));
        }
    } catch (...) {
        logFailure("ErrorLogService.logError failed: ", std::current_exception());
    }
}

void ErrorLogService::buffer(ErrorLogEntry entry)
{
    m_buffer.push_back(std::move(entry));
    // When full, the oldest entries are dropped and the newest kept.
    while (m_buffer.size() > maxBufferedEntries)
        m_buffer.pop_front();
}

// True means leave the entry out. If one failure comes five times on Monday under the same key,
// the first is written and four are counted; Tuesday's first is written with timesLeftOut 4 and
// the count restarts. A different failure under the same key is written and replaces the
// remembered one.
bool ErrorLogService::isRepeat(ErrorLogEntry &entry, const std::string &key)
{
    const QDate today = localDate(entry.timestamp);
    // The line feeds keep the fields apart: without them "ab" with "c" and "a" with "bc" would
    // hash alike.
    const std::size_t signature =
        std::hash<std::string>{}(entry.category + '\n' + entry.errorCode.value_or("") + '\n' + entry.message);
    const std::size_t keyHash = std::hash<std::string>{}(key);
    const auto it = m_repeats.find(keyHash);
    if (it != m_repeats.end() && it->second.signature == signature) {
        if (it->second.day == today) {
            ++it->second.leftOut;
            return true;
        }
        if (it->second.leftOut > 0) {
            // A count can only be added to an object, so missing metadata or metadata of another
            // type is replaced by one.
            if (!entry.metadata || !entry.metadata->is_object())
                entry.metadata = Json::object();
            (*entry.metadata)["timesLeftOut"] = it->second.leftOut;
        }
    }
    // Bounded: past so many keys a failure is merely written once more.
    if (it == m_repeats.end() && m_repeats.size() >= maxRepeatKeys)
        m_repeats.clear();
    // Looked up afresh, because the clear above invalidates the iterator.
    m_repeats[keyHash] = Repeat{signature, today, 0};
    return false;
}

// True means the entry is dealt with, either written or left out on purpose by the day cap. False
// means the disk did not take it and the caller must keep it. Needs an open m_file.
bool ErrorLogService::writeCapped(const ErrorLogEntry &entry)
{
    const QByteArray line = lineOf(entry);
    if (freeBytes(m_logFolder) - line.size() < minFreeBytes) {
        // The room left is the invoices'; the entry waits in memory for the disk to have room again.
        Logger::error("Error log not written: less than " + std::to_string(minFreeBytes) + " bytes free");
        return false;
    }
    // The end of each file is reserved for categories not seen yet, so one noisy failure cannot
    // crowd out a new kind. Were the cap 100 bytes and the reserve 10, a known category would stop
    // at 90 and a new one could go up to 100.
    const bool firstOfItsKind = !m_categoriesToday.contains(entry.category);
    // The entry about to be written counts: the file never passes the cap.
    const qint64 bound = firstOfItsKind ? maxDayBytes : maxDayBytes - dayReserveBytes;
    if (m_file->size() + line.size() > bound) {
        // The flag keeps the notice from being repeated for each further entry left out.
        if (!m_dayCapNoted) {
            m_dayCapNoted = true;
            // Copied from the entry to take over its device fields, timestamp and category; the
            // bulky parts are removed below.
            ErrorLogEntry note = entry;
            note.level = ErrorLogLevel::warning;
            note.errorCode = "ERROR_LOG_DAY_FULL";
            note.message = "This day's error log reached the last " + std::to_string(dayReserveBytes) + " of its "
                           + std::to_string(maxDayBytes)
                           + " bytes: further entries of categories already recorded today are left out";
            note.requestPayload.reset();
            note.stackTrace.reset();
            note.metadata.reset();
            const QByteArray noteLine = lineOf(note);
            // The notice may use the reserve but not pass the cap. If it does not fit, it is
            // skipped and the entry still counts as dealt with.
            if (m_file->size() + noteLine.size() > maxDayBytes)
                return true;
            if (!writeLine(noteLine))
                return false;
            m_totalBytes += noteLine.size();
        }
        return true;
    }
    if (!writeLine(line))
        return false;
    // Added only after a successful write, so an entry that failed keeps its claim to the reserve
    // when it is retried.
    m_categoriesToday.insert(entry.category);
    // A running total spares listing the folder for each entry; measureFolder() replaces it with
    // the real sizes.
    m_totalBytes += line.size();
    if (m_totalBytes > maxTotalBytes)
        dropOldestDaysOverCap();
    return true;
}

void ErrorLogService::measureFolder()
{
    m_totalBytes = 0;
    for (const DayFiles::File &file : DayFiles::list(m_logFolder, errorLogPrefix))
        m_totalBytes += file.size;
}

// Relies on DayFiles::list() giving the oldest day first, and stops as soon as the total fits.
void ErrorLogService::dropOldestDaysOverCap()
{
    measureFolder();
    if (m_totalBytes <= maxTotalBytes)
        return;
    for (const DayFiles::File &file : DayFiles::list(m_logFolder, errorLogPrefix)) {
        if (m_totalBytes <= maxTotalBytes)
            break;
        // The open day is bounded by its own cap; a clock set back must not make it look old.
        if (m_file && QFileInfo(file.path) == QFileInfo(m_file->fileName()))
            continue;
        // Only a file that was really removed lowers the total; if one cannot be deleted, the next
        // day's file is tried.
        if (QFile::remove(file.path)) {
            m_totalBytes -= file.size;
            Logger::warning("Error log over " + std::to_string(maxTotalBytes) + " bytes: dropped "
                            + QFileInfo(file.path).fileName().toStdString());
        }
    }
}

bool ErrorLogService::writeLine(const ErrorLogEntry &entry)
{
    return writeLine(lineOf(entry));
}

bool ErrorLogService::writeLine(const QByteArray &line)
{
    // The length to return to if the write falls short. A sequential device has no such position
    // and cannot be cut back.
    const qint64 before = m_file->isSequential() ? 0 : m_file->size();
    if (m_file->write(line) == line.size())
        return true;
    Logger::error("Failed to write log entry to disk: " + m_file->errorString().toStdString());
    // Take back a partly written line, so that the retry writes it whole and once.
    if (!m_file->isSequential() && m_file->size() != before && !m_file->resize(before))
        Logger::error("Failed to take back a partial log line: " + m_file->errorString().toStdString());
    return false;
}

// Leaves m_file open on today's date, or null if opening failed. The date is compared for
// equality, so a clock set back also changes the file.
void ErrorLogService::checkRotation()
{
    const QDate today = localDate(DateTime::now());
    // An open file of today is kept unless the last write to it failed: then the disk is tried again.
    if (m_file && m_fileDate == today && m_isDiskEnabled)
        return;
    closeFile();
    openTodaysFile(today);
}

// Appends, so a restart on the same day continues the existing file. A failure is only noted in
// m_isDiskEnabled, and the next checkRotation() tries again.
void ErrorLogService::openTodaysFile(QDate today)
{
    auto file = std::make_unique<QFile>(pathFor(today));
    // Unbuffered: every write reaches the file before logError completes, and a failed write
    // leaves nothing behind in a buffer that a later flush could write out a second time.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        Logger::error("Failed to open new log file: " + file->errorString().toStdString());
        m_isDiskEnabled = false;
        return;
    }
    if (m_fileDate != today) {
        m_categoriesToday.clear();
        m_dayCapNoted = false;
    }
    // Set before the buffer is flushed, because writeCapped() writes through m_file.
    m_file = std::move(file);
    m_fileDate = today;
    m_isDiskEnabled = true;
    // A line cut short by a crash or a full disk must not swallow the next entry.
    if (const qint64 size = m_file->size(); size > 0 && !m_file->isSequential()) {
        // The log file is open for writing only, so a second handle reads its last byte. If that
        // is not a line feed, one is added: the torn line then stands alone and is skipped when
        // read.
        QFile reader(m_file->fileName());
        if (reader.open(QIODevice::ReadOnly) && reader.seek(size - 1) && reader.read(1) != "\n"
            && m_file->write("\n", 1) != 1) {
            m_isDiskEnabled = false;
            return;
        }
    }
    // Each entry leaves the buffer as soon as it is written: a flush cut short never writes one twice.
    while (!m_buffer.empty()) {
        // Buffered entries pass the same limits as new ones. One that is refused stays at the
        // front for the next attempt.
        if (!writeCapped(m_buffer.front())) {
            m_isDiskEnabled = false;
            return;
        }
        m_buffer.pop_front();
    }
}

void ErrorLogService::closeFile()
{
    if (!m_file)
        return;
    if (!m_file->flush())
        Logger::error("Error closing log file: " + m_file->errorString().toStdString());
    m_file->close();
    m_file.reset();
    // The date is cleared together with the file, so a date is held only while a file is open.
    m_fileDate.reset();
}

void ErrorLogService::armMidnightTimer()
{
    const DateTime now = DateTime::now();
    // Taken from the calendar instead of adding 24 hours, so days of 23 or 25 hours end at the
    // right moment.
    const DateTime next = localMidnight(localDate(now).addDays(1));
    const std::int64_t micros = next.microsecondsSinceEpoch() - now.microsecondsSinceEpoch();
    // Rounded up to whole milliseconds: 1500 microseconds become 2 ms, where 1 ms would aim before
    // midnight and find the old day still current.
    m_midnightTimer.start(std::chrono::milliseconds((micros + 999) / 1000));
}

void ErrorLogService::onMidnight()
{
    startDetached([](ErrorLogService *self) -> QCoro::Task<> {
        const AsyncLock::Guard guard = co_await self->m_lock.lock();
        self->checkRotation();
    }(this), "ErrorLogService.rotate");
    // Computed from the present time, so a timer that fired slightly early is set again for the
    // short rest of the day.
    armMidnightTimer();
}

void ErrorLogService::purgeOldLogs()
{
    try {
        // The exception goes to the handler below, so a missing folder is logged and the purge
        // ends there.
        if (!QDir(m_logFolder).exists())
            throw GeneralException("Log folder does not exist: " + m_logFolder.toStdString());
        // Ages are read from the wall clock: once it has been stepped, they say nothing until the
        // next start, and a clock set years ahead must not take the logs with it.
        if (m_startedAt.hasSteppedSince()) {
            Logger::warning("Old error logs not purged: the clock was set "
                            + std::to_string(m_startedAt.stepSince() / 1'000'000) + " s since the start");
            // The running total is refreshed even when nothing may be deleted, since the caps
            // depend on it.
            measureFolder();
            return;
        }
        for (const QString &path :
             DayFiles::expired(m_logFolder, errorLogPrefix, retentionDays, m_file ? m_file->fileName() : QString())) {
            // A file that cannot be deleted is only warned about and does not stop the others from
            // being removed.
            if (!QFile::remove(path))
                Logger::warning("Could not delete old log " + QFileInfo(path).fileName().toStdString());
        }
        measureFolder();
    } catch (...) {
        logFailure("Error cleaning up old logs: ", std::current_exception());
    }
}

QCoro::Task<std::vector<ErrorLogEntry>> ErrorLogService::getLogsForDate(QDate date)
{
    // Empty before the first start, which gives an empty list; after a failed start the stored
    // cause is thrown.
    if (m_logFolder.isEmpty()) {
        if (m_folderFailure)
            std::rethrow_exception(m_folderFailure);
        co_return {};
    }
    std::vector<ErrorLogEntry> entries;
    QFile file(pathFor(date));
    // A day without a file is a day without errors, whereas a file that exists but cannot be
    // opened throws.
    if (!file.exists())
        co_return entries;
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot read " + file.fileName().toStdString() + ": " + file.errorString().toStdString());
    const QByteArray content = file.readAll();
    for (const QByteArray &line : content.split('\n')) {
        // The line feed after the last entry leaves an empty piece at the end of the split.
        if (line.trimmed().isEmpty())
            continue;
        try {
            entries.push_back(ErrorLogEntry::fromJson(parseJson(line.toStdString())));
        } catch (...) {
            // A damaged line is skipped; the others are still read.
        }
    }
    sortByTimestamp(entries);
    co_return entries;
}

// Whole days are read first and then trimmed by time: for Monday 22:00 to Tuesday 03:00 both files
// are read, and an entry from Monday noon is dropped.
QCoro::Task<std::vector<ErrorLogEntry>> ErrorLogService::getLogsInRange(ErrorLogExportRange range)
{
    std::vector<ErrorLogEntry> entries;
    const QDate last = localDate(range.rangeEnd);
    // Calendar days, so a day of 23 or 25 hours is read once.
    for (QDate day = localDate(range.rangeStart); day <= last; day = day.addDays(1)) {
        for (ErrorLogEntry &entry : co_await getLogsForDate(day))
            if (range.contains(entry.timestamp))
                entries.push_back(std::move(entry));
    }
    // Entries still waiting for the disk are in no file; since they leave the buffer once written,
    // they are not listed twice.
    for (const ErrorLogEntry &entry : m_buffer)
        if (range.contains(entry.timestamp))
            entries.push_back(entry);
    // Needed again because the buffered entries were added at the end whatever their time.
    sortByTimestamp(entries);
    co_return entries;
}

QCoro::Task<bool> ErrorLogService::hasLogsInRange(ErrorLogExportRange range)
{
    // Reads and parses everything in the range, so the answer matches what exportLogs() would
    // find, at the same cost.
    co_return !(co_await getLogsInRange(range)).empty();
}

// The serial only serves the file name, so a missing service or a failed query gives "unknown"
// instead of stopping the export.
QCoro::Task<std::string> ErrorLogService::exportSerial()
{
    try {
        if (serviceLocator().isRegistered<MrcService>()) {
            std::optional<QString> environmentId;
            if (environmentSource()) {
                if (const auto id = environmentSource()().environmentId)
                    environmentId = QString::fromStdString(*id);
            }
            const QString serial = co_await serviceLocator().get<MrcService>()->getDeviceSerialNumber(environmentId);
            co_return serial.toStdString();
        }
    } catch (...) {
        logFailure("ErrorLogService: no serial number for the export: ", std::current_exception());
    }
    co_return "unknown";
}

QCoro::Task<QString> ErrorLogService::exportLogs(ErrorLogExportRange range, QString folder)
{
    const std::vector<ErrorLogEntry> entries = co_await getLogsInRange(range);
    // Thrown before anything is written, so an empty range leaves no archive behind.
    if (entries.empty())
        throw GeneralException("No logs found in selected date range");

    std::string text;
    for (const ErrorLogEntry &entry : entries)
        text += entry.toTextFormat();

    // The underscore is needed because export is a C++ keyword.
    Json export_ = Json::object();
    export_["exportDate"] = DateTime::now().toIso8601();
    export_["rangeStart"] = range.rangeStart.toIso8601();
    export_["rangeEnd"] = range.rangeEnd.toIso8601();
    export_["logsCount"] = entries.size();
    Json logs = Json::array();
    for (const ErrorLogEntry &entry : entries)
        logs.push_back(entry.toJson());
    export_["logs"] = std::move(logs);

    // Members inside the zip are named after the requested range, the zip itself after the device
    // and the day of the export.
    const std::string memberBase = (errorLogPrefix + isoDate(localDate(range.rangeStart)) + u"_to_"_s
                                    + isoDate(localDate(range.rangeEnd)))
                                       .toStdString();
    const std::string serial = co_await exportSerial();
    const QString path = folder + u"/"_s + errorLogPrefix + QString::fromStdString(serial) + u"_"_s
                         + isoDate(localDate(DateTime::now())) + u".zip"_s;
    // Both members come from the same list of entries, one for people to read and one for
    // programs.
    writeZip(path, {{memberBase + ".txt", text}, {memberBase + ".json", writeJson(export_)}});
    co_return path;
}

// The timers stop first, so they start no new rotation or purge after the file is closed. Calling
// it again is harmless, as closeFile() does nothing without a file.
void ErrorLogService::dispose()
{
    m_midnightTimer.stop();
    m_purgeTimer.stop();
    closeFile();
}

} // namespace korvena
