/*
 * Counts the audit packages waiting in a card's outbox and copies them to a folder the user picks.
 * exportAuditPackages wraps runExport in a tracked operation and turns a thrown std::exception
 * into a failed result. runExport fixes the UID and the list of entries first, then asks for the
 * folder, proves it writable, copies file by file and adds the proof-of-audit request last. Copies
 * run off the event loop, and each is awaited before the next one starts. A file that cannot be
 * copied is logged and left out without ending the export.
 */
#include "services/taxcore/local_audit_service.h"

#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "services/taxcore/env_service.h"
#include "services/registry/service_locator.h"
#include "utils/date_time.h"
#include "utils/logger.h"
#include "utils/off_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

const QString cannotWrite = u"Cannot write to selected directory. Please choose a different location."_s;

// Byte for byte through a temporary file in the target folder, renamed over the target, so a
// failed copy never leaves part of a package behind. Runs off the event loop.
LoopHandoff<OffLoopOutcome<std::error_code>> startCopy(QString from, QString to)
{
    // The lambda owns both paths, so the copy does not depend on the caller's strings while it
    // runs on another thread.
    return startOffLoop([from = std::move(from), to = std::move(to)]() -> std::error_code {
        namespace fs = std::filesystem;
        const fs::path target = fs::path(to.toStdString());
        // "A.json" is written as ".A.json.part" beside its target. Staying in the same folder
        // keeps the rename within one file system, where it replaces the name in one step.
        const fs::path part = target.parent_path() / ("." + target.filename().string() + ".part");
        std::error_code error;
        // Overwriting lets a ".part" file left by an interrupted copy be reused instead of
        // blocking this one.
        fs::copy_file(fs::path(from.toStdString()), part, fs::copy_options::overwrite_existing, error);
        if (!error)
            fs::rename(part, target, error);
        if (error) {
            // The clean-up has its own error code, so the reason the copy or rename failed is
            // still the one returned.
            std::error_code ignored;
            fs::remove(part, ignored);
        }
        return error;
    });
}

// Why the copy failed, or empty once it is made.
QCoro::Task<std::string> copyFile(QString from, QString to)
{
    LoopHandoff<OffLoopOutcome<std::error_code>> copying = startCopy(std::move(from), std::move(to));
    const OffLoopOutcome<std::error_code> copied = co_await copying;
    // Two kinds of failure end up as text here: an exception thrown inside the job, and an error
    // code the job returned. The value is read only once the first is ruled out.
    if (copied.error)
        co_return exceptionText(copied.error);
    co_return *copied.value ? copied.value->message() : std::string();
}

// Creates the folder with its parents and proves it writable; on failure removes what it made.
bool prepareTarget(const QString &target)
{
    // mkpath also succeeds when the folder already exists, so success alone says nothing about
    // write access; the probe file below settles that.
    QDir dir;
    if (!dir.mkpath(target))
        return false;
    QFile probe(target + u"/.write_test"_s);
    // All four bytes must be accepted, and flush pushes them out of Qt's buffer, so a write error
    // shows here and not during the first package.
    const bool written = probe.open(QIODevice::WriteOnly) && probe.write("test") == 4 && probe.flush();
    probe.close();
    // Removal must work too, or the probe would stay among the exported files.
    const bool removed = QFile::remove(probe.fileName());
    if (written && removed)
        return true;
    // rmdir deletes only an empty folder, so a target that holds something else is left alone.
    QDir().rmdir(target);
    return false;
}

} // namespace

LocalAuditService::LocalAuditService(std::shared_ptr<FilePicker> picker) : m_picker(std::move(picker)) {}

// Count and size come from two separate awaits, so a package filed between them can appear in one
// and not in the other.
QCoro::Task<AuditStatistics> LocalAuditService::getAuditStatistics()
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    AuditStatistics statistics;
    statistics.pendingCount = co_await env->getOutboxCount();
    statistics.totalSize = co_await env->getOutboxSize();
    statistics.formattedSize = formatBytes(statistics.totalSize);
    co_return statistics;
}

QCoro::Task<LocalAuditResult> LocalAuditService::exportAuditPackages(ProgressCallback onProgress,
                                                                     StatusCallback onStatus)
{
    AppStateManager &state = AppStateManager::instance();
    // Started before runExport, which reports its progress under the same operation id.
    state.startOperation(operationId, LoadingOperation::auditExport, u"Preparing audit packages for export..."_s, true);
    LocalAuditResult result;
    try {
        result = co_await runExport(std::move(onProgress), std::move(onStatus));
    } catch (const std::exception &e) {
        result = {LocalAuditResult::Outcome::failed, {}, u"Export failed: "_s + QString::fromStdString(exceptionText(e))};
    }
    // An empty outbox closes the operation as a success; a cancelled choice and a failure do not.
    state.completeOperation(operationId, result.outcome == LocalAuditResult::Outcome::exported
                                             || result.outcome == LocalAuditResult::Outcome::nothingToExport,
                            result.message);
    co_return result;
}

QCoro::Task<LocalAuditResult> LocalAuditService::runExport(ProgressCallback onProgress, StatusCallback onStatus)
{
    using Outcome = LocalAuditResult::Outcome;
    // Either callback may be empty, so each is tested before it is called.
    const auto status = [&](const QString &text) {
        if (onStatus)
            onStatus(text);
    };
    AppStateManager &state = AppStateManager::instance();
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    if (!env->isEnvInitialized())
        co_return LocalAuditResult{Outcome::failed, {}, u"Environment not configured"_s};

    // Copied before the folder dialog, so the export folder keeps the UID that was current when
    // the export began.
    const QString uid = QString::fromStdString(env->currentEnv().uid);
    status(u"Locating outbox directory..."_s);
    const QDir outbox(env->findDestination(DataType::outbox));
    const QString noPackages = u"No audit packages to export"_s;
    if (!outbox.exists())
        co_return LocalAuditResult{Outcome::nothingToExport, {}, noPackages};
    // The list is taken once, before the dialog; packages that arrive while the user chooses are
    // not part of this export. It is sorted by name and includes hidden files and sub-folders.
    const QFileInfoList entries =
        outbox.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        co_return LocalAuditResult{Outcome::nothingToExport, {}, noPackages};

    status(u"Select export location..."_s);
    const QString title = u"Select export location"_s;
    const std::optional<QString> chosen = co_await m_picker->pickFolder(title);
    if (!chosen)
        co_return LocalAuditResult{Outcome::cancelled, {}, u"Export cancelled"_s};

    const QString creating = u"Creating export folder..."_s;
    status(creating);
    state.updateProgress(operationId, creating, 0.3);
    // cleanPath folds the double slash that appears when the chosen path already ends in one, as a
    // drive root does.
    QString target = QDir::cleanPath(*chosen + u"/"_s + uid);
    // An earlier export is not mixed with this one: if the UID name is taken, by a file or a
    // folder, the time stamp is appended.
    if (QFileInfo::exists(target))
        target = QDir::cleanPath(*chosen + u"/"_s + uid + u"_"_s + folderTimeStamp());
    if (!prepareTarget(target))
        co_return LocalAuditResult{Outcome::failed, {}, cannotWrite};

    const QString copying = u"Copying audit packages..."_s;
    status(copying);
    state.updateProgress(operationId, copying, 0.5);
    const int total = static_cast<int>(entries.size());
    int copied = 0;
    int position = 0;
    for (const QFileInfo &entry : entries) {
        ++position;
        // isFile follows links, so links need their own test. Skipped entries still advance the
        // position: with five entries of which the second is a folder, the callback gets 1, 3, 4
        // and 5 of 5.
        if (!entry.isFile() || entry.isSymLink())
            continue;
        const QString from = entry.filePath();
        const QString to = target + u"/"_s + entry.fileName();
        QCoro::Task<std::string> copying = copyFile(from, to);
        const std::string failure = co_await std::move(copying);
        // One failed copy does not change the outcome; it shows only in the log and in a lower
        // file count.
        if (!failure.empty()) {
            Logger::warning("[LocalAuditService.exportAuditPackages] not copied " + entry.fileName().toStdString()
                            + ": " + failure);
            continue;
        }
        ++copied;
        if (onProgress)
            onProgress(position, total);
    }

    const QString copyingArp = u"Copying APR file..."_s;
    status(copyingArp);
    state.updateProgress(operationId, copyingArp, 0.8);
    // The proof-of-audit request is optional: without it the export still ends as exported.
    const std::optional<QString> arp = env->findAppFile(ConfigFileType::arp);
    if (arp && QFileInfo(*arp).isFile()) {
        const QString to = target + u"/"_s + QFileInfo(*arp).fileName();
        QCoro::Task<std::string> copying = copyFile(*arp, to);
        const std::string failure = co_await std::move(copying);
        if (!failure.empty())
            Logger::warning("[LocalAuditService.exportAuditPackages] proof-of-audit request not copied: " + failure);
    } else {
        Logger::info("[LocalAuditService.exportAuditPackages] no proof-of-audit request file");
    }
    // The number covers outbox files only; the proof-of-audit request is not counted.
    co_return LocalAuditResult{Outcome::exported, target,
                               u"Successfully exported "_s + QString::number(copied) + u" files"_s};
}

QString LocalAuditService::formatBytes(std::int64_t bytes)
{
    constexpr std::int64_t kb = 1024;
    constexpr std::int64_t mb = kb * 1024;
    constexpr std::int64_t gb = mb * 1024;
    if (bytes < kb)
        return QString::number(bytes) + u" B"_s;
    if (bytes < mb)
        return QString::number(double(bytes) / double(kb), 'f', 1) + u" KB"_s;
    if (bytes < gb)
        return QString::number(double(bytes) / double(mb), 'f', 1) + u" MB"_s;
    return QString::number(double(bytes) / double(gb), 'f', 1) + u" GB"_s;
}

// Colons are not allowed in Windows file names, so they become dashes: "T14:07:09.250" turns into
// "T14-07-09-250". The first 19 characters are 10 for the date, the T and 8 for the time, which
// cuts off the fraction.
QString LocalAuditService::folderTimeStamp()
{
    QString text = QString::fromStdString(DateTime::now().toIso8601());
    text.replace(u':', u'-').replace(u'.', u'-');
    return text.left(19);
}

} // namespace korvena
