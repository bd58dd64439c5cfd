#pragma once

#include "models/data/environment.h"
#include "models/esdc/invoice_request.h"
#include "models/se/sign_invoice_result.h"

namespace korvena::test {

// Card ABCD1234 with one tax group (id 3, from 2024-01-01): VAT on net, A 20 % (card order id 4),
// and a flat ECO charge per quantity, E 0.5 (order id 7).
[[nodiscard]] Environment sampleEnvironment();
// Cookies 2 x 55.01 and Milk 1 x 10.99, both label A, paid 121.01 in cash; normal sale in "en-US".
[[nodiscard]] InvoiceRequest sampleRequest();
// The card's answer for it: 2024-01-01T00:00:00Z, counters 12 / 305, total 121.01, no buyer id,
// 256 bytes of internal data (0x11) and signature (0x22), tax A 20.1684.
[[nodiscard]] SignInvoiceResult sampleSignResult();
// Its tax line: A, VAT 20 %, 20.1684, card order id 4.
[[nodiscard]] TaxItem sampleTaxItem();

} // namespace korvena::test
