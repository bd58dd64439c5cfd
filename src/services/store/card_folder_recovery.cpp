#include "services/store/card_folder_recovery.h"

#include "models/data/data_type.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/invoice.h"
#include "services/store/card_folder.h"
#include "services/store/delivered_ledger.h"
#include "services/taxcore/invoice_service.h"
#include "services/store/stored_invoice_checkpoint.h"
#include "services/store/stored_invoice_index.h"
#include "utils/durable_file.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <set>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QString folderOf(const QString &uidFolder, const std::string &name)
{
    return uidFolder + u"/"_s + QString::fromStdString(name);
}

// The package of an invoice lives under its number in exactly one of these; a move is one rename.
bool hasPackage(const QString &uidFolder, const QString &fileName)
{
    for (const std::string &folder : {DataTypeX::name(DataType::outbox), std::string(DataTypeX::sentFolder),
                                      DataTypeX::name(DataType::bad), DataTypeX::name(DataType::trash)}) {
        if (QFileInfo::exists(folderOf(uidFolder, folder) + u"/"_s + fileName))
            return true;
    }
    return false;
}

Invoice readStoredInvoice(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException("Cannot open file: " + path.toStdString());
    return Invoice::fromJson(parseJson(file.readAll().toStdString()));
}

// A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
QCoro::Task<CardFolderRecovery> recoverOffLoop(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey,
                                               std::vector<StoredInvoiceIndex::Unchecked> unchecked)
{
    return runOffLoop(
        [uidFolder, taxCorePublicKey, unchecked = std::move(unchecked)] {
            return recoverCardFolder(uidFolder, taxCorePublicKey, unchecked);
        },
        backgroundPool());
}

} // namespace

CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey)
{
    const QString response = folderOf(uidFolder, DataTypeX::name(DataType::response));
    return recoverCardFolder(uidFolder, taxCorePublicKey, StoredInvoiceIndex::uncheckedIn(response.toStdString()));
}

CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey,
                                     const std::vector<StoredInvoiceIndex::Unchecked> &unchecked)
{
    CardFolderRecovery outcome;
    outcome.temporaryFilesRemoved += removeStrayTemporaryFiles(uidFolder);
    for (const std::string &folder : {DataTypeX::name(DataType::outbox), std::string(DataTypeX::sentFolder),
                                      DataTypeX::name(DataType::response), DataTypeX::name(DataType::bad),
                                      DataTypeX::name(DataType::trash)})
        outcome.temporaryFilesRemoved += removeStrayTemporaryFiles(folderOf(uidFolder, folder));

    // Invoices stored in this run had their package written in this run; a package that failed
    // then is in the error log, and the next start writes it.
    const QDateTime started = processStartTime();
    // A delivered package may have been removed from "trash" or "bad" since: it is never rebuilt.
    // Read only when a package is missing, which a crash alone leaves.
    std::optional<std::set<std::string>> delivered;
    const QString response = folderOf(uidFolder, DataTypeX::name(DataType::response));
    // What needs no look again until the file changes.
    std::vector<std::pair<std::string, StoredInvoiceCheckpoint::Entry>> checked;
    for (const StoredInvoiceIndex::Unchecked &file : unchecked) {
        ++outcome.storedInvoicesChecked;
        if (!file.entry.totalCounter) {
            outcome.damaged.push_back({response + u"/"_s + QString::fromStdString(file.name), file.failure});
            checked.emplace_back(file.name, file.entry);
            continue;
        }
        const std::string &number = file.invoiceNumber;
        if (!CardFolder::isSafeFileId(number) || hasPackage(uidFolder, QString::fromStdString(number) + u".json"_s)) {
            checked.emplace_back(file.name, file.entry);
            continue;
        }
        if (!delivered)
            delivered = DeliveredLedger::readDeliveredInvoices(uidFolder);
        if (delivered->contains(number)) {
            checked.emplace_back(file.name, file.entry);
            continue;
        }
        const QString path = response + u"/"_s + QString::fromStdString(file.name);
        if (QFileInfo(path).lastModified() >= started)
            continue;
        try {
            const Invoice invoice = readStoredInvoice(path);
            const AuditPackage package = AuditPackage::generateFrom(invoice, taxCorePublicKey);
            CardFolder::writeDataFile(uidFolder, DataType::outbox, number, package.toJson());
            ++outcome.packagesRebuilt;
            checked.emplace_back(file.name, file.entry);
        } catch (const std::exception &e) {
            Logger::warning("[recoverCardFolder] " + file.name + ": " + exceptionText(e));
        }
    }
    try {
        StoredInvoiceCheckpoint::append(uidFolder, checked);
    } catch (const std::exception &e) {
        // The same files are looked at again at the next start.
        Logger::warning("[recoverCardFolder] " + exceptionText(e));
    }
    return outcome;
}

QCoro::Task<> recoverCardFolderInBackground(QString uidFolder, RsaPublicKey taxCorePublicKey)
{
    try {
        // The listing reads what the checkpoint does not vouch for; the first lookup then finds
        // the stored invoices listed.
        const QString response = folderOf(uidFolder, DataTypeX::name(DataType::response));
        StoredInvoiceIndex &index = StoredInvoiceIndex::instance();
        co_await index.ensureIndexed(response, true);
        QElapsedTimer timer;
        timer.start();
        const CardFolderRecovery outcome = co_await recoverOffLoop(uidFolder, taxCorePublicKey, index.takeUnchecked(response));
        Logger::info("[recoverCardFolder] removed " + std::to_string(outcome.temporaryFilesRemoved)
                     + " temporary files, checked " + std::to_string(outcome.storedInvoicesChecked)
                     + " stored invoices, rebuilt " + std::to_string(outcome.packagesRebuilt) + " audit packages in "
                     + std::to_string(timer.elapsed()) + " ms");
        for (const auto &[path, failure] : outcome.damaged)
            co_await recordDamagedStoredInvoice(path, failure);
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "recoverCardFolder");
    }
}

} // namespace korvena
