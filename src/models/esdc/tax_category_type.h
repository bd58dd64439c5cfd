#pragma once

#include <cstdint>
#include <string>

namespace korvena {

// The wire number is the position in this list.
enum class TaxCategoryType { taxOnNet, taxOnTotal, amountPerQuantity };

[[nodiscard]] constexpr int wireNumber(TaxCategoryType value) { return static_cast<int>(value); }
// Throws ArgumentError "Invalid tax category type value: <n>" for anything but 0, 1 and 2.
[[nodiscard]] TaxCategoryType taxCategoryTypeFromValue(std::int64_t value);
// "TaxCategoryType." + the value's name.
[[nodiscard]] std::string toString(TaxCategoryType value);

} // namespace korvena
