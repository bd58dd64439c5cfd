#pragma once

#include <cstdint>
#include <vector>

namespace korvena {

using Bytes = std::vector<std::uint8_t>;

} // namespace korvena
