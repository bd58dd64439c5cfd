#pragma once

#include "models/esdc/tax_category.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvena {

struct TaxRateGroup
{
    DateTime validFrom;       // first day on which the group applies
    std::int64_t groupId = 0; // sent to the card as the tax group revision
    std::vector<TaxCategory> taxCategories;

    // Every key required; throws FormatException otherwise.
    [[nodiscard]] static TaxRateGroup fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    // One line per rate: "A (20.00%) | VAT\n".
    [[nodiscard]] std::string displayAllRates() const;
    friend bool operator==(const TaxRateGroup &, const TaxRateGroup &) = default;
};

} // namespace korvena
