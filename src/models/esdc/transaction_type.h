#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvena {

// The wire number is the position in this list.
enum class TransactionType { sale, refund };

[[nodiscard]] constexpr int wireNumber(TransactionType value) { return static_cast<int>(value); }
// 0 gives sale, 1 refund; throws ArgumentError "Invalid transaction type value: <n>" otherwise.
[[nodiscard]] TransactionType transactionTypeFromValue(std::int64_t value);
// "TransactionType." + the value's name, for diagnostics.
[[nodiscard]] std::string toString(TransactionType value);

namespace TransactionTypeExtension {
[[nodiscard]] std::string name(TransactionType value);
[[nodiscard]] std::string jsonName(TransactionType value);
// The display label for "en-US", "sr-Cyrl-RS" or "fr-FR" (matched exactly); any other tag gives name().
[[nodiscard]] std::string localeString(TransactionType value, std::string_view languageTag);
} // namespace TransactionTypeExtension

} // namespace korvena
