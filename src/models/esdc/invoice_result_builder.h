#pragma once

#include "models/esdc/invoice_result.h"
#include "utils/date_time.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace korvena {

struct Environment;
struct InvoiceRequest;
struct SignInvoiceResult;

// Assembles an InvoiceResult from the request, the card's signing answer and the card environment.
class InvoiceResultBuilder
{
public:
    std::string language = "en-US";

    std::optional<std::string> requestedBy;
    std::optional<std::string> signedBy;
    std::optional<DateTime> sdcDateTime;
    std::optional<std::string> invoiceCounter;
    std::optional<std::string> invoiceCounterExtension;
    std::optional<std::string> invoiceNumber;
    std::optional<std::vector<TaxItem>> taxItems;
    std::optional<std::string> verificationUrl;
    std::optional<std::string> verificationQRCode;
    std::optional<std::string> journal;
    std::optional<std::string> address;
    std::optional<std::string> businessName;
    std::optional<std::string> district;
    std::optional<std::string> encryptedInternalData;
    std::optional<std::string> locationName;
    std::optional<std::string> messages;
    std::optional<std::string> mrc;
    std::optional<std::string> signature;
    std::optional<std::int64_t> taxGroupRevision;
    std::optional<std::string> tin;
    std::optional<double> totalAmount;
    std::optional<std::int64_t> totalCounter;
    std::optional<std::int64_t> transactionTypeCounter;

    // Fills every slot; the receipt text last, from the slots set before it. Takes copies, so the
    // caller's records may go away while the task runs.
    QCoro::Task<> withData(InvoiceRequest request, SignInvoiceResult signResult, Environment environment);
    // withData less the QR image, for a caller that draws it with other work off the loop.
    void withDataButImage(const InvoiceRequest &request, const SignInvoiceResult &signResult,
                          const Environment &environment);
    // The request asks for the QR image of the verification URL (its omitQRCodeGen is not "1").
    [[nodiscard]] static bool wantsImage(const InvoiceRequest &request);
    // Throws StateError naming the first empty slot (the QR image may be empty).
    [[nodiscard]] InvoiceResult build() const;
};

} // namespace korvena
