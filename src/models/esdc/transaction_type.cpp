/*
 * Converts a transaction type from its wire number and into its name, JSON name, diagnostic text
 * and display label. The texts come from one table row that namesOf finds, and localeLabel chooses
 * the language.
 */
#include "models/esdc/transaction_type.h"

#include "models/esdc/enum_labels.h"

#include "models/exceptions/app_exception.h"

namespace korvena {

namespace {
// Row 0 is sale and row 1 refund, as in the enum, because the value is the index.
constexpr EnumLabels transactionTypeNames[] = {
    {"sale", "Sale", "Sale", "Продаја", "Vente"},
    {"refund", "Refund", "Refund", "Рефундација", "Remboursement"},
};
const EnumLabels &namesOf(TransactionType value) { return transactionTypeNames[static_cast<int>(value)]; }
} // namespace

TransactionType transactionTypeFromValue(std::int64_t value)
{
    // Compared at full width, without a narrowing cast, so 4294967297 is refused and not taken for
    // 1.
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
    return localeLabel(namesOf(value), languageTag);
}

} // namespace TransactionTypeExtension

} // namespace korvena
