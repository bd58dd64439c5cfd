#pragma once

#include "models/esdc/invoice_type.h"
#include "models/esdc/tax_item.h"
#include "models/esdc/transaction_type.h"
#include "utils/bytes.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvena {

// The card's answer to SIGN INVOICE (and READ LAST INVOICE), parsed by offsets.
struct SignInvoiceResult
{
    DateTime sdcDateTime = DateTime::nowUtc();
    std::string tin;
    std::optional<std::string> buyerId;
    InvoiceType invoiceType = InvoiceType::normal;
    TransactionType transactionType = TransactionType::sale;
    double totalAmount = 0;
    std::int32_t transactionTypeCounter = 0;
    std::int32_t totalCounter = 0;
    std::string encryptedInternalData;    // Base64
    std::string signature;                // Base64
    std::vector<TaxItem> items;
    std::int64_t activeGroupRevision = 0;
    std::optional<Bytes> crc;

    // Parses `data` (the answer without its status word) and takes the tax lines and group of the
    // request that was signed (0 and none for a read-back). Fails for an answer under 577 bytes,
    // type bytes outside the enumerations and card texts that are not UTF-8.
    [[nodiscard]] static SignInvoiceResult buildFrom(std::int64_t activeGroupRevision, std::span<const std::uint8_t> data,
                                                     std::vector<TaxItem> items);

    // The total counter of an answer that holds one, without parsing the rest.
    [[nodiscard]] static std::optional<std::int32_t> totalCounterIn(std::span<const std::uint8_t> data);

    [[nodiscard]] Json toJson() const;
    // "NS", "CR", ...: first letters of the value names.
    [[nodiscard]] std::string invoiceCounterExtension() const;
    // First characters of the localised type labels, upper-cased ("ПП" for a normal sale in "sr-Cyrl-RS").
    [[nodiscard]] std::string getLocalizedInvoiceCounterExtension(std::string_view languageTag) const;

    friend bool operator==(const SignInvoiceResult &, const SignInvoiceResult &) = default;

private:
    void parseInvoiceResponse(std::span<const std::uint8_t> data);
};

} // namespace korvena
