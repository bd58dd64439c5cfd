/*
 * Maps invoice types to their numbers, names and display labels through one table indexed by the
 * enum's position.
 */
#include "models/esdc/invoice_type.h"

#include "models/esdc/enum_labels.h"

#include "models/exceptions/app_exception.h"

namespace korvena {

namespace {
// Rows must stand in the order of the enum: namesOf uses the value as an index, so 2 finds the
// "copy" row. A new type needs its row at the same place.
constexpr EnumLabels invoiceTypeNames[] = {
    {"normal", "Normal", "Normal", "Промет"},
    {"proforma", "Proforma", "Proforma", "Предрачун"},
    {"copy", "Copy", "Copy", "Копија"},
    {"training", "Training", "Training", "Обука"},
    {"advance", "Advance", "Advance", "Аванс"},
};
const EnumLabels &namesOf(InvoiceType value) { return invoiceTypeNames[static_cast<int>(value)]; }
} // namespace

InvoiceType invoiceTypeFromValue(std::int64_t value)
{
    // Checked in 64 bits before the cast, so a large number cannot wrap into range; 4 gives
    // advance, 5 throws.
    if (value < 0 || value >= static_cast<std::int64_t>(std::size(invoiceTypeNames)))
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
    return localeLabel(namesOf(value), languageTag);
}

} // namespace InvoiceTypeExtension

} // namespace korvena
