#pragma once

#include "models/log/error_log_entry.h"
#include "models/log/error_log_export_range.h"
#include "utils/async_lock.h"
#include "utils/clock.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QFile>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

namespace korvena {

class ConnectivityService;
class FileService;

// The optional parts of an error-log entry that the caller chooses.
struct ErrorLogDetails
{
    std::optional<std::string> errorCode = std::nullopt;
    ErrorLogLevel level = ErrorLogLevel::error;
    std::optional<Json> metadata = std::nullopt;
    std::optional<std::string> requestPayload = std::nullopt;
    std::optional<std::string> stackTrace = std::nullopt;
    // What fails again and again (one audit package at every synchronisation): the same failure
    // under the same key is written once a day, with the count of those left out since.
    std::optional<std::string> repeatKey = std::nullopt;
};

// The device's support record: one JSON object per line in a daily file under
// <documents>/logs/errors, rotated at local midnight, purged after 30 days, exportable as ZIP.
// Entries made before the service is ready, or while the disk cannot be written, wait in a
// buffer of 100 and reach the file, in order and once each, as soon as it can be written again.
// Its size is bounded, so that it never takes the room signed invoices need: a day's file never
// passes a cap (its last part kept for the day's first entry of each category), the oldest days
// go when all files pass a total cap, and nothing is written while the disk is nearly full.
class ErrorLogService
{
public:
    static constexpr std::size_t maxBufferedEntries = 100;
    static constexpr int retentionDays = 30;
    static constexpr std::chrono::hours purgeInterval{24};
    static constexpr qint64 maxDayBytes = qint64(8) << 20;
    // The end of a day's cap that only the day's first entry of a category and the note that
    // entries are left out may take.
    static constexpr qint64 dayReserveBytes = qint64(256) << 10;
    static constexpr qint64 maxTotalBytes = qint64(64) << 20;
    // Free space below which nothing is written: far above what the next invoices take.
    static constexpr qint64 minFreeBytes = qint64(4) << 20;
    // Repeat keys remembered: one per package a month offline leaves waiting, some 60 bytes each.
    static constexpr std::size_t maxRepeatKeys = 250000;

    using Details = ErrorLogDetails;

    // What the environment of the inserted card adds to entries and to the export's file name.
    struct EnvironmentContext
    {
        std::optional<std::string> seUid;            // when the environment is initialised
        std::optional<std::string> environmentId;    // of the card certificate
    };
    using EnvironmentSource = std::function<EnvironmentContext()>;

    ErrorLogService(std::shared_ptr<FileService> files, std::shared_ptr<ConnectivityService> connectivity);
    ~ErrorLogService();
    ErrorLogService(const ErrorLogService &) = delete;
    ErrorLogService &operator=(const ErrorLogService &) = delete;

    // Once; later calls do nothing after a successful one. Never fails.
    QCoro::Task<> initialize();
    // Completes when the entry is on disk or buffered; never fails.
    QCoro::Task<> logError(std::string category, std::string message, Details details = {});

    [[nodiscard]] QCoro::Task<std::vector<ErrorLogEntry>> getLogsForDate(QDate date);
    [[nodiscard]] QCoro::Task<std::vector<ErrorLogEntry>> getLogsInRange(ErrorLogExportRange range);
    [[nodiscard]] QCoro::Task<bool> hasLogsInRange(ErrorLogExportRange range);
    // The full path of the ZIP file written into the folder.
    [[nodiscard]] QCoro::Task<QString> exportLogs(ErrorLogExportRange range, QString folder);

    void dispose();

    [[nodiscard]] bool isInitialized() const { return m_isInitialized; }
    [[nodiscard]] bool isDiskEnabled() const { return m_isDiskEnabled; }
    [[nodiscard]] std::size_t bufferedCount() const { return m_buffer.size(); }
    [[nodiscard]] QString logFolder() const { return m_logFolder; }
    [[nodiscard]] static QString fileNameFor(QDate date);

    // The environment service hooks in here; unset, entries carry no UID and the export's serial
    // number is asked for without environment id.
    static void setEnvironmentSource(EnvironmentSource source);
    // Where the free space is read from; the file system of the log folder unless a test says.
    using FreeSpaceSource = std::function<qint64(const QString &folder)>;
    static void setFreeSpaceSource(FreeSpaceSource source);

private:
    QCoro::Task<> initializeLocked();
    void checkRotation();
    void openTodaysFile(QDate today);
    void closeFile();
    bool writeLine(const ErrorLogEntry &entry);
    bool writeLine(const QByteArray &line);
    // Writes the entry unless a cap leaves it out; false when the disk failed or is nearly full.
    bool writeCapped(const ErrorLogEntry &entry);
    // True when an entry like this one was written today already: it is counted, not written.
    bool isRepeat(ErrorLogEntry &entry, const std::string &key);
    void dropOldestDaysOverCap();
    void measureFolder();
    void buffer(ErrorLogEntry entry);
    void purgeOldLogs();
    void armMidnightTimer();
    void onMidnight();
    [[nodiscard]] QString pathFor(QDate date) const;
    [[nodiscard]] QCoro::Task<std::string> exportSerial();

    std::shared_ptr<FileService> m_files;
    std::shared_ptr<ConnectivityService> m_connectivity;
    QString m_logFolder;
    std::exception_ptr m_folderFailure;
    std::unique_ptr<QFile> m_file;
    std::optional<QDate> m_fileDate;
    bool m_isDiskEnabled = true;
    bool m_isInitialized = false;
    bool m_hasTriedInitialize = false;
    std::deque<ErrorLogEntry> m_buffer;
    std::optional<std::string> m_platform;
    std::optional<std::string> m_osVersion;
    std::optional<std::string> m_appVersion;
    ClockReading m_startedAt = ClockReading::now();
    qint64 m_totalBytes = 0;                     // all day files of the folder
    std::set<std::string> m_categoriesToday;     // of the open file
    bool m_dayCapNoted = false;
    struct Repeat
    {
        std::size_t signature = 0;
        QDate day;
        int leftOut = 0;
    };
    // By the hash of the repeat key, not the key: a large outbox keeps one small record a package
    // (two keys of one hash share a record; a failure other than the one recorded is still news).
    std::unordered_map<std::size_t, Repeat> m_repeats;
    Timer m_midnightTimer;
    Timer m_purgeTimer;
    AsyncLock m_lock;
};

} // namespace korvena
