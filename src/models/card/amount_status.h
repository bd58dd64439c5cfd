#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvena {

// The card's running sum and its limit, in units of 1/10000.
struct AmountStatus
{
    std::int64_t sum = 0;
    std::int64_t limit = 0;

    // Exactly 14 bytes: sum then limit, each 7 bytes unsigned big-endian; else ArgumentError.
    [[nodiscard]] static AmountStatus fromBytes(std::span<const std::uint8_t> bytes);

    [[nodiscard]] double sumAmount() const;
    [[nodiscard]] double sumLimit() const;
    // "1.0 / 1000000.0"
    [[nodiscard]] std::string displayText() const;

    friend bool operator==(const AmountStatus &, const AmountStatus &) = default;
};

} // namespace korvena
