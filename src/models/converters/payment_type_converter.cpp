#include "models/converters/payment_type_converter.h"

#include "models/converters/type_converter.h"

namespace korvena {

std::optional<PaymentType> PaymentTypeConverter::fromJson(const Json &value)
{
    static constexpr std::pair<const char *, PaymentType> names[] = {
        {"other", PaymentType::other},
        {"cash", PaymentType::cash},
        {"card", PaymentType::card},
        {"check", PaymentType::check},
        {"wiretransfer", PaymentType::wireTransfer},
        {"wire_transfer", PaymentType::wireTransfer},
        {"voucher", PaymentType::voucher},
        {"mobilemoney", PaymentType::mobileMoney},
        {"mobile_money", PaymentType::mobileMoney}};
    return detail::convertType(value, names, 7, "Invalid payment type value: ",
                               "Payment type must be either a string or an int, got: ");
}

Json PaymentTypeConverter::toJson(std::optional<PaymentType> value)
{
    return value ? Json(PaymentTypeExtension::jsonName(*value)) : Json();
}

} // namespace korvena
