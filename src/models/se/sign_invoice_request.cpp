/*
 * Encodes a signing request as the byte block of the SIGN INVOICE command and, for diagnostics, as
 * JSON. The block has a head of fixed layout, ending in the number of tax lines, followed by the
 * lines themselves. The tax group revision appears in the JSON only, not in the bytes.
 */
#include "models/se/sign_invoice_request.h"

#include "models/esdc/invoice_methods.h"
#include "models/exceptions/app_exception.h"
#include "models/se/sign_invoice_request_builder.h"

#include <stdexcept>

namespace korvena {

namespace {
constexpr std::size_t textFieldWidth = 20;

void append(Bytes &out, const Bytes &part)
{
    out.insert(out.end(), part.begin(), part.end());
}
} // namespace

SignInvoiceRequestBuilder SignInvoiceRequest::builder()
{
    return {};
}

Bytes SignInvoiceRequest::commandData() const
{
    // The count is sent in one byte, so 256 lines would be announced as 0.
    if (m_taxCategories.size() > 255)
        throw std::out_of_range("too many tax lines for one signing request: " + std::to_string(m_taxCategories.size()));
    Bytes out;
    // Reserving avoids regrowth while appending; two tax lines, for example, make 58 + 16 = 74
    // bytes.
    out.reserve(58 + 8 * m_taxCategories.size());
    append(out, InvoiceMethods::dateTimeToBytes(m_dateTime));
    append(out, InvoiceMethods::stringToFixedLengthBytes(m_taxPayerId, textFieldWidth));
    // An absent buyer still fills its 20-byte field, because the values behind it are found by
    // position.
    append(out, InvoiceMethods::stringToFixedLengthBytes(m_buyerId.value_or(std::string()), textFieldWidth));
    out.push_back(m_invoiceType);
    out.push_back(m_transactionType);
    append(out, InvoiceMethods::amountToBytes(m_totalAmount));
    out.push_back(static_cast<std::uint8_t>(m_taxCategories.size()));
    for (const TaxItem &item : m_taxCategories) {
        // Needed here because build() checks only that the list is not empty, not what its items
        // hold.
        if (!item.orderId || !item.amount)
            throw ArgumentError("tax line " + item.label.value_or(std::string()) + " has no order id or no amount");
        // Checked before the cast, which would silently turn 256 into 0.
        if (*item.orderId < 0 || *item.orderId > 255)
            throw std::out_of_range("tax category order id does not fit one byte: " + std::to_string(*item.orderId));
        out.push_back(static_cast<std::uint8_t>(*item.orderId));
        append(out, InvoiceMethods::amountToBytes(*item.amount));
    }
    return out;
}

Json SignInvoiceRequest::toJson() const
{
    // Starts as an array so that a request without tax lines shows [] and not null.
    Json taxes = Json::array();
    for (const TaxItem &item : m_taxCategories)
        taxes.push_back(item.toJson());
    return Json{
        {"dateTime", m_dateTime.toIso8601()},
        {"taxPayerId", m_taxPayerId},
        {"buyerId", m_buyerId ? Json(*m_buyerId) : Json(nullptr)},
        {"invoiceType", m_invoiceType},
        {"transactionType", m_transactionType},
        {"totalAmount", m_totalAmount},
        {"taxCategories", std::move(taxes)},
        {"taxGroupRevision", m_taxGroupRevision},
    };
}

} // namespace korvena
