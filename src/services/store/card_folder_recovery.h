#pragma once

#include "services/store/stored_invoice_index.h"
#include "utils/helpers.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace korvena {

// What a crash mid-write can leave in a card's folder, put right when the card starts.
struct CardFolderRecovery
{
    int temporaryFilesRemoved = 0;
    int storedInvoicesChecked = 0;
    int packagesRebuilt = 0;
    // Stored files that do not read as an invoice: path and why. Named once: the checkpoint
    // keeps them from being looked at again while they stay as they are.
    std::vector<std::pair<QString, std::string>> damaged;
};

// Blocking, for a worker thread. Removes the temporary files that writes of earlier runs left in
// the card folder and its data folders, then gives every stored invoice of the list that an
// earlier run stored, whose audit package is in none of "outbox", "sent", "bad" and "trash", and
// that was never delivered, its package again, built from the stored invoice into "outbox".
// The list is what a crash may have cut short: the stored invoices the card folder's checkpoint
// does not vouch for. Those settled here are added to the checkpoint; an unreadable one is
// added as damaged.
CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey,
                                     const std::vector<StoredInvoiceIndex::Unchecked> &unchecked);
// The same for what a listing of "response" finds beyond the checkpoint.
CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey);

// The same off the event loop, on what the stored invoices' index read beyond the checkpoint;
// damaged stored files get their one error-log entry. Never fails.
[[nodiscard]] QCoro::Task<> recoverCardFolderInBackground(QString uidFolder, RsaPublicKey taxCorePublicKey);

} // namespace korvena
