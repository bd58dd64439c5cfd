/*
 * Reads two optional text switches from JSON and writes back those that are set.
 */
#include "models/esdc/invoice_options.h"

#include "utils/json_fields.h"

namespace korvena {

InvoiceOptions InvoiceOptions::fromJson(const Json &json)
{
    JsonFields::requireObject(json, "the options");
    // The number 1 and the text "1" both end up as "1". Booleans, numbers with a fraction part,
    // empty texts and null count as absent rather than as errors.
    const auto read = [&](const char *key) -> std::optional<std::string> {
        const Json &value = JsonFields::valueOf(json, key);
        if (value.is_string() && !value.get_ref<const std::string &>().empty())
            return value.get<std::string>();
        if (value.is_number_integer())
            return JsonFields::numberText(value);
        return std::nullopt;
    };
    return {read("omitQRCodeGen"), read("omitTextualRepresentation")};
}

Json InvoiceOptions::toJson() const
{
    Json json = Json::object();
    if (omitQRCodeGen)
        json["omitQRCodeGen"] = *omitQRCodeGen;
    if (omitTextualRepresentation)
        json["omitTextualRepresentation"] = *omitTextualRepresentation;
    return json;
}

} // namespace korvena
