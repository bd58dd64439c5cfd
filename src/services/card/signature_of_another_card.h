#pragma once

#include "models/se/sign_invoice_result.h"

#include <optional>
#include <string>

namespace korvena {

// The card that made a signature: read after the signature showed it was not the session's card.
struct AnsweringCard
{
    std::optional<std::string> uid; // none when the card could not be read yet
    std::optional<std::string> tin; // the taxpayer of its certificate
};

// A signature the card counted but that came from another card than the session's (swapped in
// without the reader reporting it, caught afterwards by its counter). It is that card's invoice,
// never the session card's: the one place it is recorded, called once the card that now sits in
// the reader has been read, with what that card answered to the signing. It neither answers the
// till nor files anything under the session card's number or folder. Until the signing journal
// completes such invoices under their own card, it goes to the error log and the diagnostic log.
void recordSignatureOfAnotherCard(const AnsweringCard &card, const SignInvoiceResult &answer);

} // namespace korvena
