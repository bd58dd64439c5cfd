#pragma once

#include "models/esdc/invoice_result.h"
#include "utils/bytes.h"

#include <string>

namespace korvena {

struct Environment;
struct SignInvoiceResult;

// The InvoiceResult rebuilt from the card's answer about its last signed invoice alone: no tax
// items, an English receipt of its own and a verification URL whose UID fields are aligned left.
namespace CardInvoiceResult {
[[nodiscard]] InvoiceResult build(const SignInvoiceResult &card, const Environment &environment);
[[nodiscard]] Bytes verificationData(const SignInvoiceResult &card, const std::string &uid);
[[nodiscard]] std::string journal(const SignInvoiceResult &card, const Environment &environment,
                                  const std::string &invoiceNumber, const std::string &invoiceCounter);
} // namespace CardInvoiceResult

} // namespace korvena
