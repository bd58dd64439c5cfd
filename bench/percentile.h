#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvena::bench {

// The value at fraction (0 to 1) of the sorted values, the nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5));
    return values[at];
}

} // namespace korvena::bench
