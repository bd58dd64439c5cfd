/*
 * Turns one invoice line from JSON into a struct and back, reading key by key so that a missing or
 * null key leaves its field unset and a wrongly typed one stops the read.
 */
#include "models/esdc/invoice_item.h"

#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"

namespace korvena {

InvoiceItem InvoiceItem::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "an invoice item");
    InvoiceItem item;
    item.gtin = JsonFields::optionalText(json, "gtin");
    // An absent key leaves labels unset, while an empty list gives a set but empty vector;
    // operator== tells the two apart.
    if (const Json *labels = JsonFields::member(json, "labels")) {
        if (!labels->is_array())
            throw FormatException("Expected a list for \"labels\", got " + JsonFields::typeName(*labels));
        std::vector<std::string> list;
        list.reserve(labels->size());
        for (const Json &label : *labels) {
            // Elements are checked one at a time, so a single number or null among the labels
            // rejects the whole item instead of being dropped.
            if (!label.is_string())
                throw FormatException("Expected a text for a tax label, got " + JsonFields::typeName(label));
            list.push_back(label.get<std::string>());
        }
        item.labels = std::move(list);
    }
    item.name = JsonFields::optionalText(json, "name");
    item.quantity = JsonFields::optionalDouble(json, "quantity");
    item.totalAmount = JsonFields::optionalDouble(json, "totalAmount");
    item.unitPrice = JsonFields::optionalDouble(json, "unitPrice");
    return item;
}

Json InvoiceItem::toJson() const
{
    return Json{{"gtin", JsonFields::optionalJson(gtin)},       {"labels", JsonFields::optionalJson(labels)},
                {"name", JsonFields::optionalJson(name)},       {"quantity", JsonFields::optionalJson(quantity)},
                {"totalAmount", JsonFields::optionalJson(totalAmount)}, {"unitPrice", JsonFields::optionalJson(unitPrice)}};
}

} // namespace korvena
