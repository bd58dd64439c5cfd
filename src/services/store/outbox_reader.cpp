/*
 * Turns the files of a card folder's "outbox" into audit packages, either the whole folder or a
 * batch of names taken from a listing. The OffLoop variants run the same kind of synchronous work
 * through runOffLoop, so that walking a large folder does not hold up the event loop. A file that
 * fails to read or parse is left out of the result and handed to setAsideDamagedPackage, which
 * tries to move it to "bad" and queues an error log entry on the application object's thread.
 * Nothing is remembered between calls.
 */
#include "services/store/outbox_reader.h"

#include "services/store/card_folder.h"
#include "services/system/log_to_error_log.h"
#include "utils/detached_task.h"
#include "utils/durable_file.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace korvena {

OutboxListing OutboxReader::listPackageFiles(const QString &uidFolder)
{
    return OutboxListing::of(CardFolder::dataFolder(uidFolder, DataType::outbox));
}

std::vector<AuditPackage> OutboxReader::readPackages(const QString &uidFolder)
{
    const OutboxListing listing = listPackageFiles(uidFolder);
    return readPackages(uidFolder, listing.names(0, listing.size()));
}

// The result can be shorter than names, so a package's place in it does not tell which name it
// came from.
std::vector<AuditPackage> OutboxReader::readPackages(const QString &uidFolder, const QStringList &names)
{
    std::vector<AuditPackage> packages;
    const QString outbox = CardFolder::dataFolder(uidFolder, DataType::outbox) + u"/"_s;
    for (const QString &name : names) {
        // The try stands inside the loop so that one damaged file costs only itself: reading,
        // parsing and fromJson may each throw, and the next name is still read.
        try {
            packages.push_back(AuditPackage::fromJson(parseJson(CardFolder::readText(outbox + name).toStdString())));
        } catch (const std::exception &e) {
            setAsideDamagedPackage(uidFolder, QFileInfo(outbox + name), logSafeText(exceptionText(e)));
        }
    }
    return packages;
}

// Plain functions: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<OutboxListing> OutboxReader::listPackageFilesOffLoop(QString uidFolder)
{
    return runOffLoop([uidFolder = std::move(uidFolder)] { return listPackageFiles(uidFolder); });
}

QCoro::Task<std::vector<AuditPackage>> OutboxReader::readPackagesOffLoop(QString uidFolder)
{
    return runOffLoop([uidFolder = std::move(uidFolder)] { return readPackages(uidFolder); });
}

QCoro::Task<std::vector<AuditPackage>> OutboxReader::readPackagesOffLoop(QString uidFolder, QStringList names)
{
    // Both arguments are moved into the job, which therefore owns its data and does not depend on
    // the caller's frame.
    return runOffLoop([uidFolder = std::move(uidFolder), names = std::move(names)] {
        return readPackages(uidFolder, names);
    });
}

QCoro::Task<qsizetype> OutboxReader::countPackagesOffLoop(QString uidFolder)
{
    return runOffLoop([outbox = CardFolder::dataFolder(uidFolder, DataType::outbox)] {
        return OutboxListing::countIn(outbox);
    });
}

QCoro::Task<std::int64_t> OutboxReader::measureOffLoop(QString uidFolder)
{
    return runOffLoop([outbox = CardFolder::dataFolder(uidFolder, DataType::outbox)] {
        // Unlike the count, this takes in files of every name: a.json of 1000 bytes and a hidden
        // note of 200 give 1200. Subfolders are not entered.
        std::int64_t total = 0;
        // One entry at a time, as the listing walks it.
        QDirIterator files(outbox, QDir::Files | QDir::Hidden);
        while (files.hasNext()) {
            files.next();
            // A write's temporary file is no part of the outbox, nor one that a crash left.
            if (!isTemporaryFileName(files.fileName()))
                total += files.fileInfo().size();
        }
        return total;
    });
}

void OutboxReader::setAsideDamagedPackage(const QString &uidFolder, const QFileInfo &file, const std::string &failure)
{
    // A file that cannot be opened may be a passing fault: it stays for the next run.
    if (!QFile(file.filePath()).open(QIODevice::ReadOnly))
        return;
    const QString bad = CardFolder::dataFolder(uidFolder, DataType::bad);
    // With a.json already in "bad", the loop tries a.damaged-1.json, then a.damaged-2.json, and
    // stops at the first free name.
    QString target = bad + u"/"_s + file.fileName();
    // Never over a package the back end refused: that one is kept too.
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = bad + u"/"_s + file.completeBaseName() + u".damaged-"_s + QString::number(n) + u".json"_s;
    std::string outcome;
    // A failed move must not end the reading of the other packages, so it only changes the outcome
    // text that both logs carry.
    try {
        QDir().mkpath(bad);
        moveFileDurably(file.filePath(), target);
        outcome = "moved to " + target.toStdString();
    } catch (const std::exception &e) {
        outcome = "could not be moved aside: " + exceptionText(e);
    }
    Logger::warning("[EnvService.getOutboxAuditPackages] " + file.fileName().toStdString() + ": " + failure + "; "
                    + outcome);
    // Once: it has left "outbox" (or is retried only when the move failed).
    ErrorLogDetails details;
    details.metadata = Json{{"file", file.filePath().toStdString()}, {"movedTo", target.toStdString()}};
    std::string message = "Audit package " + file.fileName().toStdString() + " in outbox does not read (" + failure
                          + "); " + outcome;
    // Without an application object there is no event loop to post to; the warning above is then
    // the only trace.
    if (QCoreApplication::instance() == nullptr)
        return;
    // This may run on a pool thread, so the coroutine is started from the application object's own
    // thread through its event queue.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [message = std::move(message), details = std::move(details)]() mutable {
            startDetached(logToErrorLog("AUDIT_ERROR", std::move(message), std::move(details)), "EnvService.setAside");
        },
        Qt::QueuedConnection);
}

} // namespace korvena
