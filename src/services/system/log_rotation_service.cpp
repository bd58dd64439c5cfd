/*
 * Appends entries as JSON lines to one file per local day and then publishes them on a stream.
 * initialize() has to run first, because it sets the folder that rotation and purge work on. Each
 * write checks the date itself, so an entry just after midnight lands in the new file even when
 * the timer has not fired yet; the timer rotates and purges while nothing is written. The open
 * file and its date are set and cleared together.
 */
#include "services/system/log_rotation_service.h"

#include "models/exceptions/app_exception.h"
#include "utils/clock.h"
#include "utils/day_files.h"
#include "utils/logger.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
const QString appLogPrefix = u"app_log_"_s;

DateTime localMidnightOf(const QDate &date)
{
    DateTime::Fields fields;
    fields.year = date.year();
    fields.month = date.month();
    fields.day = date.day();
    return DateTime::fromFields(fields, false);
}
} // namespace

QDate localToday()
{
    const DateTime::Fields f = DateTime::now().fields();
    return QDate(f.year, f.month, f.day);
}

DateTime nextLocalMidnight()
{
    // Adds a calendar day, not 24 hours, so a day of 23 or 25 hours at a clock change still ends
    // at its own midnight; 31 January leads to 1 February.
    return localMidnightOf(localToday().addDays(1));
}

LogRotationService::LogRotationService(QString documentsPath) : m_documentsPath(std::move(documentsPath))
{
    // Each firing arms the timer again with a freshly computed distance, since days differ in
    // length and the clock may have been set.
    m_midnightTimer.setSingleShot(true);
    connect(&m_midnightTimer, &Timer::timeout, this, &LogRotationService::onMidnight);
}

LogRotationService::~LogRotationService()
{
    closeFile();
}

QString LogRotationService::fileNameFor(const QDate &date)
{
    return appLogPrefix + date.toString(u"yyyy-MM-dd"_s) + u".jsonl"_s;
}

QCoro::Task<> LogRotationService::initialize()
{
    m_logFolder = m_documentsPath + u"/logs"_s;
    if (!QDir().mkpath(m_logFolder))
        throw GeneralException("Cannot create directory: " + m_logFolder.toStdString());
    checkRotation();
    purge();
    armMidnightTimer();
    co_return;
}

QCoro::Task<> LogRotationService::info(Json metadata)
{
    write(LogEntry{DateTime::now(), LogLevel::info, u"Application initialized"_s, std::move(metadata)});
    co_return;
}

QCoro::Task<> LogRotationService::warning(Json metadata)
{
    write(LogEntry{DateTime::now(), LogLevel::warning, u"Application shutdown initiated"_s, std::move(metadata)});
    co_return;
}

void LogRotationService::write(const LogEntry &entry)
{
    checkRotation();
    if (m_file) {
        const QByteArray line = QByteArray::fromStdString(writeJson(entry.toJson())) + '\n';
        // The flush hands each line to the operating system at once, so it does not wait in
        // QFile's buffer. A short write counts as a failure too, and an entry that fails here does
        // not reach the stream.
        if (m_file->write(line) != line.size() || !m_file->flush())
            throw GeneralException("Cannot write " + m_file->fileName().toStdString() + ": "
                                   + m_file->errorString().toStdString());
    }
    m_entries.add(entry);
}

void LogRotationService::checkRotation()
{
    const QDate today = localToday();
    // Any change of date rotates, also one backwards: when the clock is set to an earlier day,
    // that day's file is opened and appended to.
    if (m_file && m_fileDate == today)
        return;
    closeFile();
    auto file = std::make_unique<QFile>(m_logFolder + u"/"_s + fileNameFor(today));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw GeneralException("Cannot open " + file->fileName().toStdString() + ": " + file->errorString().toStdString());
    // The members take the file only once it is open. After a failed open both are empty, so the
    // next write tries again.
    m_file = std::move(file);
    m_fileDate = today;
}

void LogRotationService::closeFile()
{
    if (m_file) {
        m_file->flush();
        m_file->close();
    }
    m_file.reset();
    m_fileDate.reset();
}

void LogRotationService::purge()
{
    const QDir folder(m_logFolder);
    if (!folder.exists())
        throw GeneralException("Log folder does not exist: " + m_logFolder.toStdString());
    // As in the error log: a stepped clock purges nothing until the next start.
    if (m_startedAt.hasSteppedSince()) {
        Logger::log(Logger::Level::warning, u"Old logs not purged: the clock was set since the start"_s);
        return;
    }
    for (const QString &path : DayFiles::expired(m_logFolder, appLogPrefix, keepDays, m_file ? m_file->fileName() : QString())) {
        // A file that cannot be deleted is only logged, and the loop goes on with the rest.
        if (!QFile::remove(path))
            Logger::log(Logger::Level::warning, u"Could not delete old log file "_s + QFileInfo(path).fileName());
    }
}

void LogRotationService::armMidnightTimer()
{
    // With 1500 microseconds left, (1500 + 999) / 1000 gives 2 ms; plain division would give 1 ms
    // and fire 500 microseconds early, while the date is still the old one.
    const std::int64_t untilMidnight = nextLocalMidnight().microsecondsSinceEpoch() - Clock::nowMicroseconds();
    // Round up so the timer never fires a moment before the new day.
    m_midnightTimer.start(std::chrono::milliseconds((untilMidnight + 999) / 1000));
}

void LogRotationService::onMidnight()
{
    // Armed again first: a failing rotation or purge ends only this run.
    armMidnightTimer();
    try {
        checkRotation();
    } catch (...) {
        Logger::error("[LogRotationService.rotate] " + exceptionText(std::current_exception()));
    }
    // A try of its own, so that a failed rotation does not keep the purge from running.
    try {
        purge();
    } catch (...) {
        Logger::error("[LogRotationService.purge] " + exceptionText(std::current_exception()));
    }
}

void LogRotationService::dispose()
{
    m_midnightTimer.stop();
    closeFile();
    m_entries.close();
}

} // namespace korvena
