#include "models/converters/invoice_type_converter.h"

#include "models/converters/type_converter.h"

namespace korvena {

std::optional<InvoiceType> InvoiceTypeConverter::fromJson(const Json &value)
{
    static constexpr std::pair<const char *, InvoiceType> names[] = {
        {"normal", InvoiceType::normal}, {"proforma", InvoiceType::proforma}, {"copy", InvoiceType::copy},
        {"training", InvoiceType::training}, {"advance", InvoiceType::advance}};
    return detail::convertType(value, names, 5, "Invalid invoice type value: ",
                               "Invoice type must be either a string or an int, got: ");
}

Json InvoiceTypeConverter::toJson(std::optional<InvoiceType> value)
{
    return value ? Json(InvoiceTypeExtension::jsonName(*value)) : Json();
}

} // namespace korvena
