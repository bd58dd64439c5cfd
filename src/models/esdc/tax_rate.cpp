/*
 * Reads and writes one tax label with its rate.
 */
#include "models/esdc/tax_rate.h"

#include "utils/json_fields.h"

namespace korvena {

TaxRate TaxRate::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax rate");
    // Braces fill the members in declaration order, label before rate.
    return {JsonFields::requiredText(json, "label"), JsonFields::requiredDouble(json, "rate")};
}

Json TaxRate::toJson() const
{
    return Json{{"label", label}, {"rate", rate}};
}

} // namespace korvena
