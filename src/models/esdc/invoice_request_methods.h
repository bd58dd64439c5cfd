#pragma once

#include "models/esdc/tax_item.h"

#include <vector>

namespace korvena {

struct InvoiceRequest;
struct TaxConfig;

namespace InvoiceRequestMethods {

// The tax items of the request's items; throws StateError when the request has no item list.
[[nodiscard]] std::vector<TaxItem> getAppliedTaxCategories(const InvoiceRequest &request, const TaxConfig &taxConfig);
// floor(sum of the items' totals x 10000 + 0.5) / 10000.
[[nodiscard]] double calculateInvoiceAmount(const InvoiceRequest &request);

} // namespace InvoiceRequestMethods

} // namespace korvena
