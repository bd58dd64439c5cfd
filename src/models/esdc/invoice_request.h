#pragma once

#include "models/esdc/invoice_item.h"
#include "models/esdc/invoice_options.h"
#include "models/esdc/invoice_payment.h"
#include "models/esdc/invoice_type.h"
#include "models/esdc/transaction_type.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace korvena {

struct TaxConfig;

// The fiscalization request as a point of sale sends it. Every field is optional here;
// InvoiceRequestValidation decides what is acceptable.
struct InvoiceRequest
{
    std::optional<std::string> buyerCostCenterId;
    std::optional<std::string> buyerId;
    std::optional<std::string> cashier;
    std::optional<DateTime> dateAndTimeOfIssue;
    std::optional<std::string> invoiceNumber;
    std::optional<std::vector<InvoiceItem>> items;
    std::optional<InvoiceOptions> options;
    std::optional<DateTime> referentDocumentDT;
    std::optional<std::string> referentDocumentNumber;
    std::optional<std::vector<InvoicePayment>> payment;
    std::optional<InvoiceType> invoiceType;
    std::optional<TransactionType> transactionType;
    // Language tag of the reply texts, from Accept-Language; not part of the JSON. Absent means "en-US".
    std::optional<std::string> language;

    // The lenient intake: normalises a copy, runs the JSON-type checks, then reads.
    // Throws ValidationException for findings and for unknown type names; a referent document date
    // that the checks do not look at and that cannot be read throws FormatException.
    [[nodiscard]] static InvoiceRequest fromJson(const Json &json);
    // The same intake on an object the caller hands over, which saves the copy.
    [[nodiscard]] static InvoiceRequest fromJson(Json &&json);
    // All twelve keys in order, nulls written; the language is left out.
    [[nodiscard]] Json toJson() const;

    // The sample request of the test invoice, labelled from the tax group in force now.
    // Throws StateError when there is no such group or it has no labels.
    [[nodiscard]] static InvoiceRequest createTestInvoice(const TaxConfig &taxConfig);

    friend bool operator==(const InvoiceRequest &, const InvoiceRequest &) = default;
};

} // namespace korvena
