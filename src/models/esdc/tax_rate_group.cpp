/*
 * Converts a dated group of tax categories from and to JSON and lists its rates as text. Parsing
 * descends through TaxCategory to TaxRate, and an exception at a lower level abandons the whole
 * group.
 */
#include "models/esdc/tax_rate_group.h"

#include "utils/json_fields.h"

#include <charconv>

namespace korvena {

TaxRateGroup TaxRateGroup::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax rate group");
    TaxRateGroup group;
    group.validFrom = DateTime::parse(JsonFields::requiredText(json, "validFrom"));
    group.groupId = JsonFields::requiredInteger(json, "groupId");
    for (const Json &category : JsonFields::requiredArray(json, "taxCategories"))
        group.taxCategories.push_back(TaxCategory::fromJson(category));
    return group;
}

Json TaxRateGroup::toJson() const
{
    Json categories = Json::array();
    for (const TaxCategory &category : taxCategories)
        categories.push_back(category.toJson());
    return Json{{"validFrom", validFrom.toIso8601()}, {"groupId", groupId}, {"taxCategories", std::move(categories)}};
}

std::string TaxRateGroup::displayAllRates() const
{
    std::string out;
    for (const TaxCategory &category : taxCategories) {
        for (const TaxRate &rate : category.taxRates) {
            // to_chars keeps the point whatever the process locale is.
            char buffer[400];
            // The result's error code can be ignored: the largest double has 309 digits before the
            // point, so with sign, point and two decimals it needs 313 characters of the 400. A
            // rate of 20 becomes "20.00".
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, rate.rate, std::chars_format::fixed, 2).ptr;
            out += rate.label;
            out += " (";
            // to_chars writes no terminating zero, so the end pointer marks where the text stops.
            out.append(buffer, end);
            out += "%) | ";
            out += category.name;
            out += '\n';
        }
    }
    return out;
}

} // namespace korvena
