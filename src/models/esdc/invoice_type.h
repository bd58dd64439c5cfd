#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvena {

// The wire number (card byte, verification URL) is the position in this list.
enum class InvoiceType { normal, proforma, copy, training, advance };

[[nodiscard]] constexpr int wireNumber(InvoiceType value) { return static_cast<int>(value); }
// The first type with that wire number; throws ArgumentError "Invalid invoice type value: <n>".
[[nodiscard]] InvoiceType invoiceTypeFromValue(std::int64_t value);
// "InvoiceType." + the value's name, for diagnostics.
[[nodiscard]] std::string toString(InvoiceType value);

namespace InvoiceTypeExtension {
// The declared name ("normal") and the JSON name ("Normal").
[[nodiscard]] std::string name(InvoiceType value);
[[nodiscard]] std::string jsonName(InvoiceType value);
// The display label for "en-US" or "sr-Cyrl-RS" (matched exactly); any other tag gives name().
[[nodiscard]] std::string localeString(InvoiceType value, std::string_view languageTag);
} // namespace InvoiceTypeExtension

} // namespace korvena
