#include "services/store/delivered_ledger.h"

#include "models/exceptions/app_exception.h"
#include "services/store/card_folder.h"
#include "utils/durable_file.h"
#include "utils/off_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace korvena {

void DeliveredLedger::filePackage(const QString &uidFolder, const std::string &invoiceNumber, DataType target)
{
    if (!CardFolder::isSafeFileId(invoiceNumber))
        throw GeneralException("Invalid file name: " + invoiceNumber);
    const QString source = CardFolder::outboxPackagePath(uidFolder, invoiceNumber);
    if (!QFileInfo::exists(source))
        throw GeneralException("Source file does not exist: " + invoiceNumber + ".json");
    const QString folder = CardFolder::dataFolder(uidFolder, target);
    if (!QDir().mkpath(folder))
        throw GeneralException("Cannot create directory: " + folder.toStdString());
    // Recorded first: a crash before the rename leaves the package in "outbox", to be sent again,
    // never a package that the start-up recovery could not tell from one never written.
    appendLineDurably(uidFolder + u"/"_s + QString::fromLatin1(fileName), QByteArray::fromStdString(invoiceNumber));
    moveFileDurably(source, folder + u"/"_s + QString::fromStdString(invoiceNumber) + u".json"_s);
}

QCoro::Task<> DeliveredLedger::filePackageOffLoop(QString uidFolder, std::string invoiceNumber, DataType target)
{
    // A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
    return runOffLoop([uidFolder = std::move(uidFolder), invoiceNumber = std::move(invoiceNumber), target] {
        filePackage(uidFolder, invoiceNumber, target);
    });
}

std::set<std::string> DeliveredLedger::readDeliveredInvoices(const QString &uidFolder)
{
    std::set<std::string> numbers;
    QFile file(uidFolder + u"/"_s + QString::fromLatin1(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return numbers;
    const QByteArray text = file.readAll();
    qsizetype start = 0;
    // Whole lines only: a line a crash cut short names no invoice.
    for (qsizetype end = text.indexOf('\n'); end >= 0; start = end + 1, end = text.indexOf('\n', start)) {
        const QByteArray line = text.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            numbers.insert(line.toStdString());
    }
    return numbers;
}

} // namespace korvena
