#include "utils/extensions.h"

#include "utils/logger.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace korvena::DoubleExtension {

namespace {
double halfRoundUp(double value, double factor)
{
    if (!std::isfinite(value))
        throw std::domain_error("cannot round a value that is not a finite number");
    const double s = value * factor;
    // From 2^52 on every double is a whole number, so there is no fraction to round; beyond
    // 2^63 the cast below would not even be defined. A product beyond the doubles keeps the value.
    if (std::fabs(s) >= 0x1p52)
        return std::isfinite(s) ? s / factor : value;
    auto t = static_cast<std::int64_t>(s);
    if (s - static_cast<double>(t) >= 0.5)
        ++t;
    return static_cast<double>(t) / factor;
}
} // namespace

double halfRoundUp2(double value)
{
    return halfRoundUp(value, 100.0);
}

double halfRoundUp4(double value)
{
    return halfRoundUp(value, 10000.0);
}

} // namespace korvena::DoubleExtension

namespace korvena::HexExtensions {

void logCommand(const Bytes &bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "APDUCommand: ";
    text.reserve(text.size() + bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    Logger::warning(text);
}

} // namespace korvena::HexExtensions
