#pragma once

#include "utils/json_writer.h"

#include <string>

namespace korvena {

// One rate of a tax category, identified by the label that invoice items quote.
struct TaxRate
{
    std::string label;
    // A percentage for tax on net and tax on total; an amount per unit for amount per quantity.
    double rate = 0;

    // Both keys required; throws FormatException otherwise.
    [[nodiscard]] static TaxRate fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const TaxRate &, const TaxRate &) = default;
};

} // namespace korvena
