#pragma once

#include "models/data/environment.h"

#include <QCoro/QCoroTask>

namespace korvena {

// A signing that another card than the session's answered (swapped in without the reader
// reporting it, and told by its total counter) is that card's invoice: the card counted it. Once
// the card in the reader has been read and its environment built, every such signing of this run
// that another card's session journaled is journaled in the folder of the card now read and
// settled in the other's, then stored there as the invoice road stores it. Where that folder is
// not configured yet, it stays journaled there until it is.
class SigningsOfAnotherCard
{
public:
    // Never fails: what cannot be taken over stays in the journal it is in, and the operator is
    // told. Runs one at a time.
    [[nodiscard]] static QCoro::Task<> takeOver(Environment environment);
};

} // namespace korvena
