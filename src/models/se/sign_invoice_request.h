#pragma once

#include "models/esdc/tax_item.h"
#include "utils/bytes.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

class SignInvoiceRequestBuilder;

// What the card signs. Built only through SignInvoiceRequestBuilder.
class SignInvoiceRequest
{
public:
    [[nodiscard]] static SignInvoiceRequestBuilder builder();

    [[nodiscard]] const DateTime &dateTime() const { return m_dateTime; }
    [[nodiscard]] const std::string &taxPayerId() const { return m_taxPayerId; }
    [[nodiscard]] const std::optional<std::string> &buyerId() const { return m_buyerId; }
    [[nodiscard]] std::uint8_t invoiceType() const { return m_invoiceType; }
    [[nodiscard]] std::uint8_t transactionType() const { return m_transactionType; }
    [[nodiscard]] double totalAmount() const { return m_totalAmount; }
    [[nodiscard]] const std::vector<TaxItem> &taxCategories() const { return m_taxCategories; }
    [[nodiscard]] std::int64_t taxGroupRevision() const { return m_taxGroupRevision; }

    // The data of SIGN INVOICE: 58 bytes plus 8 per tax line. Fails for a text longer than its
    // 20-byte field, a tax line without order id or amount, or more lines than one count byte holds.
    [[nodiscard]] Bytes commandData() const;
    // For diagnostics.
    [[nodiscard]] Json toJson() const;

private:
    friend class SignInvoiceRequestBuilder;
    SignInvoiceRequest() = default;

    DateTime m_dateTime;
    std::string m_taxPayerId;
    std::optional<std::string> m_buyerId;
    std::uint8_t m_invoiceType = 0;
    std::uint8_t m_transactionType = 0;
    double m_totalAmount = 0;
    std::vector<TaxItem> m_taxCategories;
    std::int64_t m_taxGroupRevision = 0;
};

} // namespace korvena
