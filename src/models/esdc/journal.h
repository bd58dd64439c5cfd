#pragma once

#include "models/esdc/invoice_item.h"
#include "models/esdc/invoice_payment.h"
#include "models/esdc/tax_item.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace korvena {

class InvoiceResultBuilder;
struct InvoiceRequest;

namespace InvoiceResultBuilderMethods {

// The 40-column receipt text, every line ended by "\r\n", in English or (for exactly
// "sr-Cyrl-RS") Serbian Cyrillic. Reads the builder's slots filled before it.
[[nodiscard]] std::string createJournal(const InvoiceResultBuilder &builder, const InvoiceRequest &request);

// The blocks of the receipt, each line ending in "\r\n".
[[nodiscard]] QString formatItemsList(const std::vector<InvoiceItem> &items);
[[nodiscard]] QString formatPaymentsList(const std::vector<InvoicePayment> &payments, std::string_view language);
[[nodiscard]] QString formatTaxItemsList(const std::vector<TaxItem> &taxItems);

} // namespace InvoiceResultBuilderMethods

} // namespace korvena
