/*
 * Packs amounts, times, texts and counters into fixed-width byte fields and reads such fields
 * back. Amount encoders turn a double into whole units of 1/10000 through roundToUnits, then emit
 * them with one of two put helpers that differ in byte order. The numeric decoders share
 * readBigEndian, so they do not read back the little-endian output of decimalToBytes and
 * int32ToBytes. No state is kept between calls.
 */
#include "models/esdc/invoice_methods.h"

#include "models/exceptions/app_exception.h"
#include "utils/extensions.h"

#include <cmath>
#include <stdexcept>

namespace korvena::InvoiceMethods {

namespace {

constexpr std::int64_t maxMilliseconds = 8'640'000'000'000'000;    // 100 000 000 days

// round() with halves away from zero, refusing what an int64 cannot hold.
std::int64_t roundToUnits(double scaled)
{
    // NaN compares false with both bounds below, so without this test it would reach the cast,
    // which is undefined for it.
    if (!std::isfinite(scaled))
        throw std::domain_error("amount is not a finite number");
    const double rounded = std::round(scaled);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        throw std::out_of_range("amount does not fit a 64-bit field");
    return static_cast<std::int64_t>(rounded);
}

// Writes the low `width` bytes, highest first, and drops what lies above them: 15000 (0x3A98) in 7
// bytes is 00 00 00 00 00 3A 98.
void putBigEndian(Bytes &out, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putLittleEndian(Bytes &out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller must make sure that count does not exceed bytes.size(). The result is unsigned;
// callers cast it where the top bit is a sign.
std::uint64_t readBigEndian(ByteView bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool isValidUtf8(ByteView bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t codePoint;
        std::uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, codePoint = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, codePoint = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, codePoint = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // input is refused before it is read.
        if (i + extra >= bytes.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte
        // sequence must reach. Surrogates and values past the Unicode range fail here too.
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

bool fitsAmountField(double amount)
{
    if (!std::isfinite(amount))
        return false;
    const double units = std::round(DoubleExtension::halfRoundUp4(amount) * 10000.0);
    // 2^55 - 1 has no double of its own; the bounds are the powers of two on either side.
    return units < 0x1p55 && units >= -0x1p55;
}

Bytes amountToBytes(double amount)
{
    if (!std::isfinite(amount))
        throw std::domain_error("amount is not a finite number");
    if (!fitsAmountField(amount))
        throw std::out_of_range("amount does not fit the 7-byte card field");
    // The same expression as in fitsAmountField, so the checked value is the one written. Within
    // 56 bits the dropped eighth byte only repeats the sign: -10000 units become FF FF FF FF FF D8
    // F0.
    const std::int64_t units = roundToUnits(DoubleExtension::halfRoundUp4(amount) * 10000.0);
    Bytes out;
    out.reserve(7);
    putBigEndian(out, static_cast<std::uint64_t>(units), 7);
    return out;
}

Bytes dateTimeToBytes(const DateTime &dateTime)
{
    Bytes out;
    out.reserve(8);
    putBigEndian(out, static_cast<std::uint64_t>(dateTime.toUtc().millisecondsSinceEpoch()), 8);
    return out;
}

Bytes stringToFixedLengthBytes(std::string_view text, std::size_t width)
{
    if (text.size() > width)
        throw std::out_of_range("text of " + std::to_string(text.size()) + " bytes does not fit a field of "
                                + std::to_string(width) + " bytes");
    // The length check above must come first, or this unsigned subtraction would wrap. "AB" in a
    // width of 4 gives 00 00 41 42.
    Bytes out(width - text.size(), 0);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Unlike amountToBytes this skips halfRoundUp4 and has the full int64 range: 1.5 is 15000 units,
// written 98 3A and six zero bytes.
Bytes decimalToBytes(double amount)
{
    Bytes out;
    out.reserve(8);
    putLittleEndian(out, static_cast<std::uint64_t>(roundToUnits(amount * 10000.0)), 8);
    return out;
}

// Higher bits are cut without an error: 2^32 + 1 is written as 01 00 00 00.
Bytes int32ToBytes(std::int64_t value)
{
    Bytes out;
    out.reserve(4);
    putLittleEndian(out, static_cast<std::uint64_t>(value), 4);
    return out;
}

std::int32_t bytesToInt32(ByteView bytes)
{
    if (bytes.size() < 4)
        throw std::out_of_range("a 32-bit counter needs 4 bytes, got " + std::to_string(bytes.size()));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(bytes, 4)));
}

double bytesToAmount(ByteView bytes)
{
    std::int64_t units;
    switch (bytes.size()) {
    case 8:
        units = static_cast<std::int64_t>(readBigEndian(bytes, 8));
        break;
    case 4:
        // The step through int32 extends the sign: FF FF D8 F0 is -10000 units, so -1.0, not a
        // large positive amount.
        units = static_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(bytes, 4)));
        break;
    default:
        if (bytes.size() > 8)
            throw ArgumentError("Unexpected byte length for amount: " + std::to_string(bytes.size()));
        units = static_cast<std::int64_t>(readBigEndian(bytes, bytes.size()));
        break;
    }
    return static_cast<double>(units) / 10000.0;
}

DateTime bytesToDateTime(ByteView bytes)
{
    if (bytes.size() < 8)
        throw std::out_of_range("a date and time needs 8 bytes, got " + std::to_string(bytes.size()));
    const auto milliseconds = static_cast<std::int64_t>(readBigEndian(bytes, 8));
    if (milliseconds > maxMilliseconds || milliseconds < -maxMilliseconds)
        throw std::out_of_range("date and time out of range: " + std::to_string(milliseconds) + " ms");
    return DateTime::fromMillisecondsSinceEpoch(milliseconds, true);
}

std::string bytesToString(ByteView bytes)
{
    // This undoes the padding of stringToFixedLengthBytes; a field of zeros only gives an empty
    // string.
    std::size_t start = 0;
    while (start < bytes.size() && bytes[start] == 0)
        ++start;
    const ByteView rest = bytes.subspan(start);
    if (!isValidUtf8(rest))
        throw FormatException("Invalid UTF-8 in card text field");
    return std::string(rest.begin(), rest.end());
}

} // namespace korvena::InvoiceMethods
