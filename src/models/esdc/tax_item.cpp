/*
 * Converts one tax line from and to JSON, field by field through the optional helpers, so a partly
 * filled item passes in both directions.
 */
#include "models/esdc/tax_item.h"

#include "utils/json_fields.h"

namespace korvena {

TaxItem TaxItem::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "a tax item");
    TaxItem item;
    item.label = JsonFields::optionalText(json, "label");
    // Absence stays distinct from zero: a missing rate gives none, while 0 is kept as 0.
    item.rate = JsonFields::optionalDouble(json, "rate");
    item.amount = JsonFields::optionalDouble(json, "amount");
    item.categoryType = JsonFields::optionalInt(json, "categoryType");
    // As toJson leaves this out, an item with an orderId no longer equals itself after being
    // written and read back.
    item.orderId = JsonFields::optionalInt(json, "orderId");
    item.categoryName = JsonFields::optionalText(json, "categoryName");
    return item;
}

Json TaxItem::toJson() const
{
    return Json{{"label", JsonFields::optionalJson(label)},
                {"rate", JsonFields::optionalJson(rate)},
                {"amount", JsonFields::optionalJson(amount)},
                {"categoryType", JsonFields::optionalJson(categoryType)},
                {"categoryName", JsonFields::optionalJson(categoryName)}};
}

} // namespace korvena
