#include "models/esdc/payment_type.h"

namespace korvena {

namespace {
struct Names { const char *name; const char *json; const char *en; const char *sr; const char *fr; };
constexpr Names names[] = {
    {"other", "Other", "Other:", "Остало:", "Autre:"},
    {"cash", "Cash", "Cash:", "Готовина:", "Espèce:"},
    {"card", "Card", "Card:", "Картица:", "Carte:"},
    {"check", "Check", "Check:", "Чек:", "Chèque:"},
    {"wireTransfer", "WireTransfer", "Wire Transfer:", "Пренос:", "Virement:"},
    {"voucher", "Voucher", "Voucher:", "Ваучер:", "Voucher:"},
    {"mobileMoney", "MobileMoney", "Mobile Money:", "Мобилни новац:", "Mobile Money:"},
};
const Names &namesOf(PaymentType value) { return names[static_cast<int>(value)]; }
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
    if (languageTag == "sr-Cyrl-RS")
        return namesOf(value).sr;
    if (languageTag == "en-US")
        return namesOf(value).en;
    if (languageTag == "fr-FR")
        return namesOf(value).fr;
    return namesOf(value).name;
}

} // namespace PaymentTypeExtension

} // namespace korvena
