#pragma once

#include "models/taxcore/audit_package.h"
#include "services/store/outbox_listing.h"

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace korvena {

// Reads the audit packages waiting in a card folder's "outbox". A file that does not read as a
// package is moved aside to "bad" (kept, under a new name when its own is taken there) with one
// "AUDIT_ERROR" entry, so that the waiting count is true.
class OutboxReader
{
public:
    // The names of the package files in that card folder's "outbox", in name order: what a
    // synchronisation goes through, reading a few packages at a time, so that a month offline
    // never has to fit in memory at once.
    [[nodiscard]] static OutboxListing listPackageFiles(const QString &uidFolder);
    // Every package of the "outbox", in the order of the listing.
    [[nodiscard]] static std::vector<AuditPackage> readPackages(const QString &uidFolder);
    // Those of the named files that read as packages, in the order given; unreadable files are skipped.
    [[nodiscard]] static std::vector<AuditPackage> readPackages(const QString &uidFolder, const QStringList &names);

    // The above off the event loop: a month offline is a folder of a hundred thousand files.
    [[nodiscard]] static QCoro::Task<OutboxListing> listPackageFilesOffLoop(QString uidFolder);
    [[nodiscard]] static QCoro::Task<std::vector<AuditPackage>> readPackagesOffLoop(QString uidFolder);
    [[nodiscard]] static QCoro::Task<std::vector<AuditPackage>> readPackagesOffLoop(QString uidFolder, QStringList names);
    // The number of package files, and the bytes of every file but a write's temporary ones.
    [[nodiscard]] static QCoro::Task<qsizetype> countPackagesOffLoop(QString uidFolder);
    [[nodiscard]] static QCoro::Task<std::int64_t> measureOffLoop(QString uidFolder);

private:
    static void setAsideDamagedPackage(const QString &uidFolder, const QFileInfo &file, const std::string &failure);
};

} // namespace korvena
