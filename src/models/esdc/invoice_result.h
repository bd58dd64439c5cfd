#pragma once

#include "models/esdc/tax_item.h"
#include "utils/json_writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

// The signed outcome of one fiscalisation, as the point of sale receives it.
struct InvoiceResult
{
    std::string requestedBy;
    std::string signedBy;
    std::string sdcDateTime;    // ISO-8601, UTC
    std::string invoiceCounter;
    std::string invoiceCounterExtension;
    std::string invoiceNumber;
    std::vector<TaxItem> taxItems;
    std::string verificationUrl;
    std::optional<std::string> verificationQRCode;    // Base64 of a GIF
    std::string journal;
    std::string address;
    std::string businessName;
    std::string district;
    std::string encryptedInternalData;
    std::string locationName;
    std::string messages;
    std::string mrc;
    std::string signature;
    std::int64_t taxGroupRevision = 0;
    std::string tin;
    double totalAmount = 0;
    std::int64_t totalCounter = 0;
    std::int64_t transactionTypeCounter = 0;

    // All 23 keys in order; a missing QR image is written as null.
    [[nodiscard]] Json toJson() const;
    // Every key but "verificationQRCode" required with its JSON type; throws FormatException.
    [[nodiscard]] static InvoiceResult fromJson(const Json &json);

    friend bool operator==(const InvoiceResult &, const InvoiceResult &) = default;
};

} // namespace korvena
