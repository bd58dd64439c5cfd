#pragma once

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
};

// Blocking, for a worker thread. Removes the temporary files that writes of earlier runs left in
// the card folder and its data folders, then gives every invoice in "response" stored by an
// earlier run whose audit package is in none of "outbox", "sent", "bad" and "trash", and was never
// delivered, its package again, built from the stored invoice into "outbox". An unreadable stored
// invoice is skipped.
CardFolderRecovery recoverCardFolder(const QString &uidFolder, const RsaPublicKey &taxCorePublicKey);

// The same off the event loop, after listing the stored invoices for their index; never fails.
[[nodiscard]] QCoro::Task<> recoverCardFolderInBackground(QString uidFolder, RsaPublicKey taxCorePublicKey);

} // namespace korvena
