#pragma once

#ifndef Q_MOC_RUN // moc cannot read the JSON library
#include "models/log/log_entry.h"
#endif
#include "utils/clock.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace korvena {

// The lifecycle log: "Application initialized" and "Application shutdown initiated" entries in
// daily JSON-lines files under documents/logs, kept for 30 days.
class LogRotationService : public QObject
{
    Q_OBJECT

public:
    static constexpr int keepDays = 30;

    explicit LogRotationService(QString documentsPath);
    ~LogRotationService() override;

    // Makes the folder, opens today's file, purges old files and arms the midnight timer.
    // Failures are passed on.
    [[nodiscard]] QCoro::Task<> initialize();

    [[nodiscard]] QCoro::Task<> info(Json metadata);
    [[nodiscard]] QCoro::Task<> warning(Json metadata);

    void dispose();

    [[nodiscard]] Stream<LogEntry> &entries() { return m_entries; }
    [[nodiscard]] QString logFolder() const { return m_logFolder; }
    [[nodiscard]] std::optional<QDate> openFileDate() const { return m_fileDate; }

    // "app_log_" + yyyy-MM-dd + ".jsonl"
    [[nodiscard]] static QString fileNameFor(const QDate &date);

private:
    void write(const LogEntry &entry);
    void checkRotation();
    void closeFile();
    void purge();
    void armMidnightTimer();
    void onMidnight();

    QString m_documentsPath;
    QString m_logFolder;
    std::unique_ptr<QFile> m_file;
    ClockReading m_startedAt = ClockReading::now();
    std::optional<QDate> m_fileDate;
    Timer m_midnightTimer;
    Stream<LogEntry> m_entries;
};

// Local calendar date of the injectable clock's now, and the local midnight that follows it.
[[nodiscard]] QDate localToday();
[[nodiscard]] DateTime nextLocalMidnight();

} // namespace korvena
