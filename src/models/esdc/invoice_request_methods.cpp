/*
 * Reads tax items and a rounded total from an invoice request; a missing item list is an error for
 * the taxes but counts as zero for the total.
 */
#include "models/esdc/invoice_request_methods.h"

#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_helpers.h"
#include "models/exceptions/app_exception.h"

#include <cmath>

namespace korvena {

namespace InvoiceRequestMethods {

std::vector<TaxItem> getAppliedTaxCategories(const InvoiceRequest &request, const TaxConfig &taxConfig)
{
    if (!request.items)
        throw StateError("The invoice request has no items");
    return InvoiceRequestHelpers::calculateTaxes(request, *request.items, taxConfig).taxItems;
}

double calculateInvoiceAmount(const InvoiceRequest &request)
{
    double sum = 0;
    if (request.items) {
        for (const InvoiceItem &item : *request.items) {
            if (item.totalAmount)
                sum += *item.totalAmount;
        }
    }
    // Halves go upwards: a scaled sum of 2.5 becomes 3, but -2.5 becomes -2.
    return std::floor(sum * 10000 + 0.5) / 10000;
}

} // namespace InvoiceRequestMethods

} // namespace korvena
