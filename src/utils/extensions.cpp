#include "utils/extensions.h"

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
