/*
 * Fills a signing request from an invoice request and the environment, then checks it and produces
 * the immutable result. withParams() overwrites every field, but the fields are public and can
 * also be set one by one. build() therefore repeats the checks for the types instead of relying on
 * withParams().
 */
#include "models/se/sign_invoice_request_builder.h"

#include "models/data/environment.h"
#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_methods.h"
#include "models/exceptions/app_exception.h"

namespace korvena {

SignInvoiceRequestBuilder &SignInvoiceRequestBuilder::withParams(const InvoiceRequest &request,
                                                                 const Environment &environment)
{
    taxPayerId = environment.secureElement.certData.tin();
    dateTime = DateTime::nowUtc();
    buyerId = request.buyerId;
    // Tested before the dereference below. If this throws, the taxpayer id, time and buyer set
    // above stay in the builder.
    if (!request.invoiceType)
        throw ArgumentError("invoiceType is required");
    if (!request.transactionType)
        throw ArgumentError("transactionType is required");
    // wireNumber() is narrowed to the single byte the command has for it.
    invoiceType = static_cast<std::uint8_t>(wireNumber(*request.invoiceType));
    transactionType = static_cast<std::uint8_t>(wireNumber(*request.transactionType));
    // Only the group's id is taken from here; the taxes are worked out from the whole tax
    // configuration further down.
    const std::optional<TaxRateGroup> group = environment.taxConfig.getActiveTaxRateGroup();
    if (!group)
        throw StateError("No tax rate group is in force");
    taxGroupRevision = group->groupId;
    taxCategories = InvoiceRequestMethods::getAppliedTaxCategories(request, environment.taxConfig);
    totalAmount = InvoiceRequestMethods::calculateInvoiceAmount(request);
    return *this;
}

SignInvoiceRequest SignInvoiceRequestBuilder::build() const
{
    // These tests ask whether a value was set, not what it is, so a total amount of 0 or a type of
    // 0 passes. Only the taxpayer id and the tax list must also be non-empty.
    if (!dateTime)
        throw ArgumentError("dateTime is required");
    if (!taxPayerId || taxPayerId->empty())
        throw ArgumentError("taxpayerId is required");
    if (!invoiceType)
        throw ArgumentError("invoiceType is required");
    if (!transactionType)
        throw ArgumentError("transactionType is required");
    if (!totalAmount)
        throw ArgumentError("totalAmount is required");
    if (!taxCategories || taxCategories->empty())
        throw ArgumentError("taxCategories is required and cannot be empty");
    if (!taxGroupRevision)
        throw ArgumentError("taxGroupRevision is required");
    SignInvoiceRequest request;
    // A dateTime set directly may be local, so it is converted here.
    request.m_dateTime = dateTime->toUtc();
    request.m_taxPayerId = *taxPayerId;
    // Copied unchecked, since a request may have no buyer.
    request.m_buyerId = buyerId;
    request.m_invoiceType = *invoiceType;
    request.m_transactionType = *transactionType;
    request.m_totalAmount = *totalAmount;
    request.m_taxCategories = *taxCategories;
    request.m_taxGroupRevision = *taxGroupRevision;
    // The builder's fields were copied, not moved, so build() can be called again.
    return request;
}

} // namespace korvena
