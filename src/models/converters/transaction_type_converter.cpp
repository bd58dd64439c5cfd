#include "models/converters/transaction_type_converter.h"

#include "models/converters/type_converter.h"

namespace korvena {

std::optional<TransactionType> TransactionTypeConverter::fromJson(const Json &value)
{
    static constexpr std::pair<const char *, TransactionType> names[] = {{"sale", TransactionType::sale},
                                                                         {"refund", TransactionType::refund}};
    return detail::convertType(value, names, 2, "Invalid transaction type value: ",
                               "Transaction type must be either a string or an int, got: ");
}

Json TransactionTypeConverter::toJson(std::optional<TransactionType> value)
{
    return value ? Json(TransactionTypeExtension::jsonName(*value)) : Json();
}

} // namespace korvena
