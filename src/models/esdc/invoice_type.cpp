#include "models/esdc/invoice_type.h"

#include "models/exceptions/app_exception.h"

namespace korvena {

namespace {
struct Names { const char *name; const char *json; const char *en; const char *sr; };
constexpr Names names[] = {
    {"normal", "Normal", "Normal", "Промет"},
    {"proforma", "Proforma", "Proforma", "Предрачун"},
    {"copy", "Copy", "Copy", "Копија"},
    {"training", "Training", "Training", "Обука"},
    {"advance", "Advance", "Advance", "Аванс"},
};
const Names &namesOf(InvoiceType value) { return names[static_cast<int>(value)]; }
} // namespace

InvoiceType invoiceTypeFromValue(std::int64_t value)
{
    if (value < 0 || value >= static_cast<std::int64_t>(std::size(names)))
        throw ArgumentError("Invalid invoice type value: " + std::to_string(value));
    return static_cast<InvoiceType>(value);
}

std::string toString(InvoiceType value)
{
    return std::string("InvoiceType.") + namesOf(value).name;
}

namespace InvoiceTypeExtension {

std::string name(InvoiceType value)
{
    return namesOf(value).name;
}

std::string jsonName(InvoiceType value)
{
    return namesOf(value).json;
}

std::string localeString(InvoiceType value, std::string_view languageTag)
{
    if (languageTag == "sr-Cyrl-RS")
        return namesOf(value).sr;
    if (languageTag == "en-US")
        return namesOf(value).en;
    return namesOf(value).name;
}

} // namespace InvoiceTypeExtension

} // namespace korvena
