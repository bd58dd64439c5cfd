#pragma once

#include "utils/bytes.h"

namespace korvena::DoubleExtension {

// Half-up rounding on the floating-point product (1.005 -> 1.0, 2.675 -> 2.68, -1.238 -> -1.23).
// Throws std::domain_error for NaN and infinities.
[[nodiscard]] double halfRoundUp2(double value);
[[nodiscard]] double halfRoundUp4(double value);

} // namespace korvena::DoubleExtension

namespace korvena::HexExtensions {

// "APDUCommand: " and the bytes as upper-case hex pairs joined by blanks, to the diagnostic log
// at warning level.
void logCommand(const Bytes &bytes);

} // namespace korvena::HexExtensions
