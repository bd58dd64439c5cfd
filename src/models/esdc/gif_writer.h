#pragma once

#include "utils/bytes.h"

#include <cstdint>
#include <vector>

namespace korvena {

// A GIF file of a black-and-white picture: one pixel per byte, row by row, 0 white and 1 black.
// The layout and the LZW stream are those of the common library encoder fed one frame with a
// two-entry global colour table (white, black) and no extensions, byte for byte, so that images
// stored before keep their exact bytes.
[[nodiscard]] Bytes writeBlackAndWhiteGif(int width, int height, const std::vector<std::uint8_t> &pixels);

} // namespace korvena
