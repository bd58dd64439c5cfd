#include "models/esdc/transaction_type.h"

#include "models/exceptions/app_exception.h"

namespace korvena {

namespace {
struct Names { const char *name; const char *json; const char *en; const char *sr; const char *fr; };
constexpr Names names[] = {
    {"sale", "Sale", "Sale", "Продаја", "Vente"},
    {"refund", "Refund", "Refund", "Рефундација", "Remboursement"},
};
const Names &namesOf(TransactionType value) { return names[static_cast<int>(value)]; }
} // namespace

TransactionType transactionTypeFromValue(std::int64_t value)
{
    if (value == 0)
        return TransactionType::sale;
    if (value == 1)
        return TransactionType::refund;
    throw ArgumentError("Invalid transaction type value: " + std::to_string(value));
}

std::string toString(TransactionType value)
{
    return std::string("TransactionType.") + namesOf(value).name;
}

namespace TransactionTypeExtension {

std::string name(TransactionType value)
{
    return namesOf(value).name;
}

std::string jsonName(TransactionType value)
{
    return namesOf(value).json;
}

std::string localeString(TransactionType value, std::string_view languageTag)
{
    if (languageTag == "sr-Cyrl-RS")
        return namesOf(value).sr;
    if (languageTag == "en-US")
        return namesOf(value).en;
    if (languageTag == "fr-FR")
        return namesOf(value).fr;
    return namesOf(value).name;
}

} // namespace TransactionTypeExtension

} // namespace korvena
