#include "models/card/secure_element.h"

#include "models/exceptions/app_exception.h"
#include "utils/text.h"

#include <charconv>
#include <stdexcept>
#include <vector>

namespace korvena {

namespace {
std::uint32_t readUint32(std::span<const std::uint8_t> bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8)
           | bytes[3];
}

std::optional<long long> parseDecimal(std::string_view text)
{
    long long value = 0;
    const char *begin = text.data();
    const char *end = text.data() + text.size();
    if (!text.empty() && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end)
        return std::nullopt;
    return value;
}
} // namespace

SecureElement SecureElement::fromBytes(std::span<const std::uint8_t> amount, std::span<const std::uint8_t> certificate,
                                       std::span<const std::uint8_t> version)
{
    SecureElement element;
    element.version = parseVersionFromBytes(version);
    element.amountStatus = parseAmountFromBytes(amount);
    element.certData = CertData::fromDer(certificate);
    return element;
}

std::string SecureElement::parseVersionFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12)
        throw std::out_of_range("version data needs 12 bytes, got " + std::to_string(bytes.size()));
    return std::to_string(readUint32(bytes.subspan(0, 4))) + "." + std::to_string(readUint32(bytes.subspan(4, 4)))
           + "." + std::to_string(readUint32(bytes.subspan(8, 4)));
}

AmountStatus SecureElement::parseAmountFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() != 14)
        throw ArgumentError("Amount status data must be exactly 14 bytes long");
    return AmountStatus::fromBytes(bytes);
}

bool SecureElement::isGraterOrEqualTo(int minor, int patch) const
{
    const std::string text = trim(version);
    std::vector<long long> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::optional<long long> value = parseDecimal(std::string_view(text).substr(start, dot - start));
        if (!value)
            return false;    // not a version we understand: treat as old
        parts.push_back(*value);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() < 3)
        return false;
    if (parts[0] != 3)
        return parts[0] > 3;
    if (parts[1] != minor)
        return parts[1] > minor;
    return parts[2] >= patch;
}

bool SecureElement::supportsGetPinAttemptCount() const
{
    return isGraterOrEqualTo(1, 1);
}

Bytes SecureElement::formatPin(const std::string &pinText) const
{
    const std::string digits = trim(pinText);
    if (digits.empty())
        throw ArgumentError("Provided value must consist only of digits.");
    for (const char c : digits) {
        if (c < '0' || c > '9')
            throw ArgumentError("Provided value must consist only of digits.");
    }
    const bool ascii = isGraterOrEqualTo(2, 2);
    Bytes out;
    out.reserve(digits.size());
    for (const char c : digits)
        out.push_back(static_cast<std::uint8_t>(ascii ? c : c - '0'));
    return out;
}

} // namespace korvena
