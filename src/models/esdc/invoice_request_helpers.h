#pragma once

#include "models/esdc/invoice_item.h"
#include "models/esdc/tax_calculation_result.h"

#include <vector>

namespace korvena {

struct InvoiceRequest;
struct TaxConfig;

namespace InvoiceRequestHelpers {

// Taxes per label of the given items, with the tax group in force on the request's referent
// document date (else now). Labels match the configured ones without regard to case, and each tax
// item carries the configured label. Throws ArgumentError for an unknown category type.
[[nodiscard]] TaxCalculationResult calculateTaxes(const InvoiceRequest &request, const std::vector<InvoiceItem> &items,
                                                  const TaxConfig &taxConfig);

} // namespace InvoiceRequestHelpers

} // namespace korvena
