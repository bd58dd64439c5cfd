#pragma once

#include "utils/json_writer.h"

#include <optional>
#include <string>
#include <vector>

namespace korvena {

// One invoice line. Every field is optional here; validation decides what is required.
struct InvoiceItem
{
    std::optional<std::string> gtin;
    std::optional<std::vector<std::string>> labels; // tax labels
    std::optional<std::string> name;
    std::optional<double> quantity;
    std::optional<double> totalAmount;
    std::optional<double> unitPrice;

    // Absent or null keys give none; a value of another type throws FormatException.
    [[nodiscard]] static InvoiceItem fromJson(const Json &json);
    // All six keys in order, nulls written.
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const InvoiceItem &, const InvoiceItem &) = default;
};

} // namespace korvena
