#pragma once

#include "models/data/data_type.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <set>
#include <string>

namespace korvena {

// The file of a card folder that lists, one a line, the invoices whose packages had a verdict,
// so that a package removed from "trash" or "bad" is never built and sent again.
class DeliveredLedger
{
public:
    static constexpr const char *fileName = "delivered.txt";

    // Files the package of a delivered invoice in that card folder: the invoice is recorded as
    // delivered, then the package goes from "outbox" to target ("trash" or "bad") by one rename.
    // Throws GeneralException for an unsafe id, a package not in "outbox" or a failed write.
    static void filePackage(const QString &uidFolder, const std::string &invoiceNumber, DataType target);
    // filePackage on the thread pool: its syncs never hold up the event loop.
    [[nodiscard]] static QCoro::Task<> filePackageOffLoop(QString uidFolder, std::string invoiceNumber, DataType target);
    // The invoices recorded in that card folder; none without the file.
    [[nodiscard]] static std::set<std::string> readDeliveredInvoices(const QString &uidFolder);
};

} // namespace korvena
