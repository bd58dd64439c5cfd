#include "services/card_folder_recovery.h"

#include "models/data/data_type.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/invoice.h"
#include "services/env_service.h"
#include "services/stored_invoice_index.h"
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
QCoro::Task<CardFolderRecovery> recoverOffLoop(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey)
{
    return runOffLoop([uidFolder, taxCorePublicKey] { return recoverCardFolder(uidFolder, taxCorePublicKey); });
}

} // namespace

CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey)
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
    const std::set<std::string> delivered = EnvService::readDeliveredInvoices(uidFolder);
    const QDir response(folderOf(uidFolder, DataTypeX::name(DataType::response)));
    for (const QFileInfo &file : response.entryInfoList({u"*.json"_s}, QDir::Files)) {
        if (file.lastModified() >= started)
            continue;
        ++outcome.storedInvoicesChecked;
        try {
            const Invoice invoice = readStoredInvoice(file.filePath());
            const std::string &number = invoice.result.invoiceNumber;
            if (!EnvService::isSafeFileId(number) || delivered.contains(number)
                || hasPackage(uidFolder, QString::fromStdString(number) + u".json"_s))
                continue;
            const AuditPackage package = AuditPackage::generateFrom(invoice, taxCorePublicKey);
            EnvService::writeDataFile(uidFolder, DataType::outbox, number, package.toJson());
            ++outcome.packagesRebuilt;
        } catch (const std::exception &e) {
            Logger::warning("[recoverCardFolder] " + file.fileName().toStdString() + ": " + exceptionText(e));
        }
    }
    return outcome;
}

QCoro::Task<> recoverCardFolderInBackground(QString uidFolder, RsaPublicKey taxCorePublicKey)
{
    try {
        // The first lookup then finds the stored invoices listed.
        co_await StoredInvoiceIndex::instance().ensureIndexed(folderOf(uidFolder, DataTypeX::name(DataType::response)));
        QElapsedTimer timer;
        timer.start();
        const CardFolderRecovery outcome = co_await recoverOffLoop(uidFolder, taxCorePublicKey);
        Logger::info("[recoverCardFolder] removed " + std::to_string(outcome.temporaryFilesRemoved)
                     + " temporary files, checked " + std::to_string(outcome.storedInvoicesChecked)
                     + " stored invoices, rebuilt " + std::to_string(outcome.packagesRebuilt) + " audit packages in "
                     + std::to_string(timer.elapsed()) + " ms");
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "recoverCardFolder");
    }
}

} // namespace korvena
