#pragma once

#include "models/data/environment.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <string>

namespace korvena {

// Puts right what a stop at the wrong moment left in a card folder's signing journal: an answered
// signing whose invoice is not stored is stored now, built from the journal as it would have been
// at once; a signing whose answer never came back is looked up on the card (READ LAST INVOICE);
// signings of the card that are nowhere are told to the operator.
class SigningRecovery
{
public:
    // The answered signings left over, stored through the invoice store; needs no card. Never fails.
    [[nodiscard]] static QCoro::Task<> completeAnswered(QString uidFolder);
    // completeAnswered, then, with the card of the environment and its PIN, the signings that may
    // or may not have happened settled and the card's counter compared with what is known; with
    // `always` the card is asked even when nothing is left over. Runs one at a time. Never fails.
    [[nodiscard]] static QCoro::Task<> settle(Environment environment, bool always = false);
    // Whether something of the folder's journal waits for settle, without reading the disk after
    // the first time.
    [[nodiscard]] static QCoro::Task<bool> hasLeftOver(QString uidFolder);
    // Whether a signing under that request id (case ignored) is not settled in the journal of the
    // card read or in any other journal of this process: the card may have signed it, and its
    // invoice is not stored. With the card's PIN entered, what waits in its folder is settled
    // first, as before a sale. Never fails.
    [[nodiscard]] static QCoro::Task<bool> isUnsettled(std::string requestId);
    // The environment of that card folder when it is the current one and configured (its
    // environment parameters and tax rates stored), as a signing taken over from another card's
    // session needs to be built; none otherwise.
    [[nodiscard]] static std::optional<Environment> configuredEnvironmentOf(const QString &uidFolder);
};

} // namespace korvena
