/*
 * Decodes a GIF held in memory with giflib so that tests can look at its pixels, and turns the
 * picture into a bordered PGM. giflib pulls the bytes through a callback that moves a read
 * position over the caller's buffer. Decoding accepts a first frame that fills the whole screen
 * and turns its palette indexes into RGB; otherwise it gives an empty optional. The pixel checks
 * and the PGM work on that RGB copy alone.
 */
#include "card_models/gif_image.h"

#include <gif_lib.h>

#include <cstring>

namespace korvena::test {

namespace {
struct Reader
{
    const Bytes *data;
    std::size_t pos = 0;
};

int readFromBuffer(GifFileType *gif, GifByteType *out, int length)
{
    auto *reader = static_cast<Reader *>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->data->size() - reader->pos);
    std::memcpy(out, reader->data->data() + reader->pos, n);
    reader->pos += n;
    // Near the end of the data this is less than length, down to 0, which giflib takes as a read
    // error.
    return static_cast<int>(n);
}
} // namespace

std::optional<GifImage> GifImage::decode(const Bytes &gifBytes)
{
    Reader reader{&gifBytes};
    int error = 0;
    GifFileType *gif = DGifOpen(&reader, readFromBuffer, &error);
    if (!gif)
        return std::nullopt;
    std::optional<GifImage> result;
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
        const SavedImage &frame = gif->SavedImages[0];
        // A frame's own colour table takes precedence over the global one.
        const ColorMapObject *map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        if (map && frame.ImageDesc.Left == 0 && frame.ImageDesc.Top == 0 && frame.ImageDesc.Width == gif->SWidth
            && frame.ImageDesc.Height == gif->SHeight) {
            GifImage image;
            image.width = gif->SWidth;
            image.height = gif->SHeight;
            image.rgb.reserve(static_cast<std::size_t>(image.width * image.height * 3));
            bool inPalette = true;
            for (int i = 0; i < image.width * image.height; ++i) {
                const int index = frame.RasterBits[i];
                // An index past the table would read outside Colors, so the whole picture is
                // refused.
                if (index >= map->ColorCount) {
                    inPalette = false;
                    break;
                }
                const GifColorType c = map->Colors[index];
                image.rgb.insert(image.rgb.end(), {c.Red, c.Green, c.Blue});
            }
            if (inPalette)
                result = std::move(image);
        }
    }
    // Reached on success and failure alike; the pixels are already copied, so giflib's memory can
    // go.
    DGifCloseFile(gif, &error);
    return result;
}

bool GifImage::isBlack(int x, int y) const
{
    const std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
    return rgb[at] == 0 && rgb[at + 1] == 0 && rgb[at + 2] == 0;
}

bool GifImage::isWhite(int x, int y) const
{
    const std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
    return rgb[at] == 255 && rgb[at + 1] == 255 && rgb[at + 2] == 255;
}

Bytes GifImage::toPgmWithBorder(int border) const
{
    const int w = width + 2 * border;
    const int h = height + 2 * border;
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(header.begin(), header.end());
    const std::size_t start = out.size();
    // Starts all white, so the loop sets black pixels alone. With a 1 x 1 black image and border
    // 2, w is 5 and the pixel lands at 2 * 5 + 2 = 12, the centre of 25.
    out.resize(start + static_cast<std::size_t>(w * h), 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (isBlack(x, y))
                out[start + static_cast<std::size_t>((y + border) * w + x + border)] = 0;
        }
    }
    return out;
}

} // namespace korvena::test
