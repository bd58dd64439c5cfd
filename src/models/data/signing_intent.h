#pragma once

#include "models/data/environment.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/tax_item.h"
#include "utils/bytes.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace korvena {

class SignInvoiceRequest;

// What korvena is about to have the card sign, with everything the invoice's result and audit
// package are made from once the card has answered: enough to store the invoice later exactly
// as it would have been stored at once.
struct SigningIntent
{
    std::string entryId;   // unique in the journal; request ids may repeat
    std::string requestId;
    InvoiceRequest request;
    // From the signing request: what the card's answer is checked against and completed with.
    DateTime signingTime;
    double totalAmount = 0;
    std::int64_t taxGroupRevision = 0;
    std::vector<TaxItem> taxCategories;
    // From the environment.
    std::string uid;
    std::string deviceSerialNumber;
    std::string verificationUrl;
    std::optional<std::string> organization;
    std::optional<std::string> organizationalUnit;
    std::optional<std::string> street;
    std::optional<std::string> state;
    Bytes taxCorePublicKey; // 256 bytes of modulus, 3 of exponent
    // The card the signing was asked of, when another card answered it: the intent is then that
    // card's, taken over, and its environment is the one of its own folder once configured.
    std::optional<std::string> askedOf;

    [[nodiscard]] static SigningIntent make(std::string entryId, std::string requestId, const InvoiceRequest &request,
                                            const SignInvoiceRequest &signing, const Environment &environment);
    // The environment the result and the package are built with, for the card folder given.
    [[nodiscard]] Environment environment(const QString &uidFolder) const;
    // The same signing as the invoice of the card of that environment, which answered it in the
    // session of the card this intent was made for.
    [[nodiscard]] SigningIntent takenOverBy(const Environment &environment) const;
    // This intent's environment replaced by that one (the card and the signing stay).
    [[nodiscard]] SigningIntent under(const Environment &environment) const;

    [[nodiscard]] Json toJson() const;
    // Throws FormatException (or the request's own intake failure) for a record it cannot read.
    [[nodiscard]] static SigningIntent fromJson(const Json &json);
};

} // namespace korvena
