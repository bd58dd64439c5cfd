#pragma once

#include "models/esdc/tax_rate_group.h"
#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <optional>
#include <vector>

namespace korvena {

// The tax configuration the back end sends for a card: its rate groups in the order received.
struct TaxConfig
{
    std::vector<TaxRateGroup> taxRateGroups;

    // The group in force on the calendar day of validFrom (default: now, local time), or none.
    // Days are compared in the zone each value carries; the latest day wins, and of groups of the
    // same day the last in the list.
    [[nodiscard]] std::optional<TaxRateGroup> getActiveTaxRateGroup(std::optional<DateTime> validFrom = std::nullopt) const;

    // Every key required; throws FormatException otherwise.
    [[nodiscard]] static TaxConfig fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    friend bool operator==(const TaxConfig &, const TaxConfig &) = default;
};

} // namespace korvena
