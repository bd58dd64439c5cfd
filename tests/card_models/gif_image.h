#pragma once

#include "utils/bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace korvena::test {

// A decoded GIF frame as RGB pixels, read back with giflib.
struct GifImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;    // width * height * 3

    [[nodiscard]] static std::optional<GifImage> decode(const Bytes &gif);
    [[nodiscard]] bool isBlack(int x, int y) const;
    [[nodiscard]] bool isWhite(int x, int y) const;
    // An 8-bit grey PGM with `border` white pixels around the image.
    [[nodiscard]] Bytes toPgmWithBorder(int border) const;
};

} // namespace korvena::test
