#pragma once

#include "models/esdc/tax_rate.h"
#include "utils/json_writer.h"

#include <string>
#include <vector>

namespace korvena {

struct TaxCategory
{
    std::string name;
    int categoryType = 0; // a TaxCategoryType wire number, checked when taxes are calculated
    int orderId = 0;      // the category's number on the card
    std::vector<TaxRate> taxRates;

    // Every key required; throws FormatException otherwise.
    [[nodiscard]] static TaxCategory fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const TaxCategory &, const TaxCategory &) = default;
};

} // namespace korvena
