#pragma once

#include "utils/bytes.h"
#include "utils/date_time.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvena::InvoiceMethods {

using ByteView = std::span<const std::uint8_t>;

// Encoders of the signing command (big-endian card fields) and the verification data
// (little-endian counters and total). Amounts travel in units of 1/10000.

// True when amountToBytes can write the amount: finite and within the signed 56-bit field.
[[nodiscard]] bool fitsAmountField(double amount);
// 7 bytes, big-endian two's complement of round(halfRoundUp4(amount) * 10000).
// Throws std::out_of_range when the value does not fit 56 bits, std::domain_error when not finite.
[[nodiscard]] Bytes amountToBytes(double amount);
// 8 bytes, big-endian signed milliseconds since the epoch (microseconds floored away).
[[nodiscard]] Bytes dateTimeToBytes(const DateTime &dateTime);
// The UTF-8 bytes right-aligned in a field of `width` bytes filled with 00 on the left.
// Throws std::out_of_range when the text is longer than the field.
[[nodiscard]] Bytes stringToFixedLengthBytes(std::string_view text, std::size_t width);
// 8 bytes, little-endian signed round(amount * 10000).
[[nodiscard]] Bytes decimalToBytes(double amount);
// 4 bytes, little-endian, the low 32 bits.
[[nodiscard]] Bytes int32ToBytes(std::int64_t value);

// Decoders of the card's answers.

// The first four bytes as a signed big-endian integer; std::out_of_range for fewer.
[[nodiscard]] std::int32_t bytesToInt32(ByteView bytes);
// 8 bytes signed, 4 bytes signed, other lengths up to 7 unsigned, all big-endian, / 10000.
// More than 8 bytes: ArgumentError.
[[nodiscard]] double bytesToAmount(ByteView bytes);
// The first eight bytes as signed big-endian milliseconds; a UTC value.
// std::out_of_range for fewer bytes or an instant outside +-8.64e15 ms.
[[nodiscard]] DateTime bytesToDateTime(ByteView bytes);
// Leading 00 bytes skipped, the rest read as UTF-8 (zero bytes inside kept).
// The card echoes what it was sent, which is UTF-8; malformed UTF-8 throws FormatException.
[[nodiscard]] std::string bytesToString(ByteView bytes);

} // namespace korvena::InvoiceMethods
