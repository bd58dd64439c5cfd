#pragma once

#include "models/se/sign_invoice_request.h"
#include "models/se/sign_invoice_request_builder.h"
#include "utils/date_time.h"

namespace korvena::test {

// A normal sale of the test taxpayer with one tax line, signed now.
inline SignInvoiceRequest saleSignRequest(double total, double tax, int orderId, int taxGroupRevision)
{
    SignInvoiceRequestBuilder builder = SignInvoiceRequest::builder();
    builder.dateTime = DateTime::nowUtc();
    builder.taxPayerId = "123456789";
    builder.invoiceType = 0;
    builder.transactionType = 0;
    builder.totalAmount = total;
    TaxItem line;
    line.label = "A";
    line.orderId = orderId;
    line.amount = tax;
    builder.taxCategories = std::vector<TaxItem>{line};
    builder.taxGroupRevision = taxGroupRevision;
    return builder.build();
}

} // namespace korvena::test
