#pragma once

#include "utils/json_writer.h"

#include <optional>
#include <string>

namespace korvena {

// One computed tax line of an invoice.
struct TaxItem
{
    std::optional<std::string> label;
    std::optional<double> rate;
    std::optional<double> amount;
    std::optional<int> categoryType;
    std::optional<std::string> categoryName;
    std::optional<int> orderId; // read, never written: a stored tax item has none

    // Every key optional (absent or null gives none); a value of another type throws FormatException.
    [[nodiscard]] static TaxItem fromJson(const Json &json);
    // {"label", "rate", "amount", "categoryType", "categoryName"}, nulls written.
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const TaxItem &, const TaxItem &) = default;
};

} // namespace korvena
