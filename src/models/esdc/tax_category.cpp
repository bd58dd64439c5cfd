/*
 * Reads a tax category from JSON and writes it back under the same four keys, leaving each rate to
 * TaxRate. A rate that does not parse makes the whole category fail.
 */
#include "models/esdc/tax_category.h"

#include "utils/json_fields.h"

namespace korvena {

TaxCategory TaxCategory::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax category");
    TaxCategory category;
    category.name = JsonFields::requiredText(json, "name");
    category.categoryType = JsonFields::requiredInt(json, "categoryType");
    category.orderId = JsonFields::requiredInt(json, "orderId");
    // The order received is kept, and toJson writes it back; equality of categories depends on it
    // too.
    for (const Json &rate : JsonFields::requiredArray(json, "taxRates"))
        category.taxRates.push_back(TaxRate::fromJson(rate));
    return category;
}

Json TaxCategory::toJson() const
{
    Json rates = Json::array();
    for (const TaxRate &rate : taxRates)
        rates.push_back(rate.toJson());
    return Json{{"name", name}, {"categoryType", categoryType}, {"orderId", orderId}, {"taxRates", std::move(rates)}};
}

} // namespace korvena
