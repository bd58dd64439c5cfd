#pragma once

#include "models/se/sign_invoice_request.h"

namespace korvena {

struct Environment;
struct InvoiceRequest;

// Collects the fields of a signing request; build() checks them.
class SignInvoiceRequestBuilder
{
public:
    std::optional<DateTime> dateTime;
    std::optional<std::string> taxPayerId;
    std::optional<std::string> buyerId;
    std::optional<std::uint8_t> invoiceType;
    std::optional<std::uint8_t> transactionType;
    std::optional<double> totalAmount;
    std::optional<std::vector<TaxItem>> taxCategories;
    std::optional<std::int64_t> taxGroupRevision;

    // Takes the time now (UTC), the taxpayer id of the card certificate, the request's buyer and
    // types, the active tax group and the applied taxes. Throws ArgumentError for a missing type
    // and StateError when no tax group is in force.
    SignInvoiceRequestBuilder &withParams(const InvoiceRequest &request, const Environment &environment);
    // ArgumentError naming the first missing field.
    [[nodiscard]] SignInvoiceRequest build() const;
};

} // namespace korvena
