/*
 * Converts a tax configuration from and to JSON and picks the rate group in force on a given day.
 */
#include "models/esdc/tax_config.h"

#include "utils/json_fields.h"

#include <tuple>

namespace korvena {

namespace {

using Day = std::tuple<int, int, int>;

// Drops the time of day, so a group valid from 15:00 already counts that morning. Tuples compare
// by year, then month, then day.
Day dayOf(const DateTime &value)
{
    const DateTime::Fields f = value.fields();
    return {f.year, f.month, f.day};
}
} // namespace

std::optional<TaxRateGroup> TaxConfig::getActiveTaxRateGroup(std::optional<DateTime> validFrom) const
{
    const Day reference = dayOf(validFrom ? *validFrom : DateTime::now());
    // Points into taxRateGroups while searching; the caller gets a copy.
    const TaxRateGroup *kept = nullptr;
    Day keptDay;
    for (const TaxRateGroup &group : taxRateGroups) {
        const Day day = dayOf(group.validFrom);
        if (day > reference)
            continue;
        // An equal day replaces the kept group. For 1 March, with groups from 1 January, 1
        // February, 1 February and 1 April, the third is returned.
        if (!kept || !(keptDay > day)) {
            kept = &group;
            keptDay = day;
        }
    }
    return kept ? std::optional<TaxRateGroup>(*kept) : std::nullopt;
}

TaxConfig TaxConfig::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax configuration");
    TaxConfig config;
    for (const Json &group : JsonFields::requiredArray(json, "taxRateGroups"))
        config.taxRateGroups.push_back(TaxRateGroup::fromJson(group));
    return config;
}

Json TaxConfig::toJson() const
{
    Json groups = Json::array();
    for (const TaxRateGroup &group : taxRateGroups)
        groups.push_back(group.toJson());
    return Json{{"taxRateGroups", std::move(groups)}};
}

} // namespace korvena
