#pragma once

#include <string>
#include <string_view>

namespace korvena {

// The wire number is the position in this list.
enum class PaymentType { other, cash, card, check, wireTransfer, voucher, mobileMoney };

[[nodiscard]] constexpr int wireNumber(PaymentType value) { return static_cast<int>(value); }
// "PaymentType." + the value's name, for diagnostics.
[[nodiscard]] std::string toString(PaymentType value);

namespace PaymentTypeExtension {
[[nodiscard]] std::string name(PaymentType value);
[[nodiscard]] std::string jsonName(PaymentType value);
// The receipt label ("Cash:") for "en-US", "sr-Cyrl-RS" or "fr-FR" (matched exactly); any other tag gives name().
[[nodiscard]] std::string localeString(PaymentType value, std::string_view languageTag);
} // namespace PaymentTypeExtension

} // namespace korvena
