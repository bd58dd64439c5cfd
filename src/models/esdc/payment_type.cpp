/*
 * Turns a payment type into its texts: name, JSON name, diagnostic text and receipt label. They
 * all come from one table row that namesOf finds, and localeString leaves the choice of language
 * to localeLabel.
 */
#include "models/esdc/payment_type.h"

#include "models/esdc/enum_labels.h"

namespace korvena {

namespace {
// The rows stand in the order of the enum, because the value is the index: card is 2 and finds the
// third row.
constexpr EnumLabels paymentTypeNames[] = {
    {"other", "Other", "Other:", "Остало:", "Autre:"},
    {"cash", "Cash", "Cash:", "Готовина:", "Espèce:"},
    {"card", "Card", "Card:", "Картица:", "Carte:"},
    {"check", "Check", "Check:", "Чек:", "Chèque:"},
    {"wireTransfer", "WireTransfer", "Wire Transfer:", "Пренос:", "Virement:"},
    {"voucher", "Voucher", "Voucher:", "Ваучер:", "Voucher:"},
    {"mobileMoney", "MobileMoney", "Mobile Money:", "Мобилни новац:", "Mobile Money:"},
};
// The index is not checked, so the value must be one of the enumerators, 0 to 6.
const EnumLabels &namesOf(PaymentType value) { return paymentTypeNames[static_cast<int>(value)]; }
} // namespace

std::string toString(PaymentType value)
{
    return std::string("PaymentType.") + namesOf(value).name;
}

namespace PaymentTypeExtension {

std::string name(PaymentType value)
{
    return namesOf(value).name;
}

std::string jsonName(PaymentType value)
{
    return namesOf(value).json;
}

std::string localeString(PaymentType value, std::string_view languageTag)
{
    return localeLabel(namesOf(value), languageTag);
}

} // namespace PaymentTypeExtension

} // namespace korvena
