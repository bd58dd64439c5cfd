// The QR image of an 846-character verification URL (97 modules, 388 x 388 pixels) written as a
// GIF file by our own writer and by giflib, beside the QR encoding that precedes it.
#include "models/esdc/gif_writer.h"

#include <gif_lib.h>
#include <qrencode.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace korvena;

namespace {

// Times the steps from a long URL to a finished picture: the QR encoding, then the same picture
// written by two GIF writers. The URL is encoded and scaled up to one byte per pixel before the
// writer loops start, so those loops measure writing alone. Both writers produce their output in
// memory, giflib through the append callback, so no disk access enters the figures.
std::string longUrl()
{
    std::string url = "https://suf.example.test/v/?vl=";
    // The prefix has 31 characters and each piece adds 4, so the loop ends at 31 + 204 * 4 = 847
    // and the resize cuts one character off.
    while (url.size() < 846)
        url += "A%2B";
    url.resize(846);
    return url;
}

using QrCode = std::unique_ptr<QRcode, void (*)(QRcode *)>;

QrCode encode(const std::string &url)
{
    return QrCode(QRcode_encodeData(static_cast<int>(url.size()), reinterpret_cast<const unsigned char *>(url.data()),
                                    0, QR_ECLEVEL_L),
                  QRcode_free);
}

// Each module becomes a block of 4 x 4 pixels. With a width of 97, pixel x = 5, y = 9 reads module
// 2 * 97 + 1 = 195. Only the lowest bit of a module tells black (1) from white (0); the other bits
// are masked off.
std::vector<std::uint8_t> picture(const QRcode &code, int &size)
{
    size = code.width * 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            pixels[static_cast<std::size_t>(y * size + x)] = code.data[(y / 4) * code.width + x / 4] & 1;
    }
    return pixels;
}

// giflib hands back the pointer given to EGifOpen as UserData. The callback has to return the full
// length, because a smaller count is taken as a write error.
int append(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

void BM_QrEncode(benchmark::State &state)
{
    const std::string url = longUrl();
    for (auto _ : state) {
        QrCode code = encode(url);
        benchmark::DoNotOptimize(code.get());
    }
}
BENCHMARK(BM_QrEncode)->Unit(benchmark::kMicrosecond);

void BM_OwnGifWriter(benchmark::State &state)
{
    int size = 0;
    const std::vector<std::uint8_t> pixels = picture(*encode(longUrl()), size);
    for (auto _ : state) {
        Bytes gif = writeBlackAndWhiteGif(size, size, pixels);
        benchmark::DoNotOptimize(gif.data());
    }
}
BENCHMARK(BM_OwnGifWriter)->Unit(benchmark::kMicrosecond);

void BM_GiflibWriter(benchmark::State &state)
{
    int size = 0;
    const std::vector<std::uint8_t> pixels = picture(*encode(longUrl()), size);
    // The order matters: pixel value 0 selects white and 1 selects black, as picture() produces
    // them.
    const GifColorType colours[2] = {{255, 255, 255}, {0, 0, 0}};
    std::vector<GifPixelType> row(static_cast<std::size_t>(size));
    for (auto _ : state) {
        Bytes out;
        int error = 0;
        GifFileType *gif = EGifOpen(&out, append, &error);
        ColorMapObject *map = GifMakeMapObject(2, colours);
        EGifPutScreenDesc(gif, size, size, 1, 0, map);
        EGifPutImageDesc(gif, 0, 0, size, size, false, nullptr);
        for (int y = 0; y < size; ++y) {
            // EGifPutLine takes a non-const line, so it gets a copy and the shared pixels stay
            // unchanged for the next iteration.
            std::copy_n(pixels.begin() + y * size, size, row.begin());
            EGifPutLine(gif, row.data(), size);
        }
        // The screen descriptor keeps its own copy of the colour map, so this one is still ours to
        // free.
        GifFreeMapObject(map);
        // Closing writes the GIF trailer and frees the handle, so the output is complete only
        // after this call.
        EGifCloseFile(gif, &error);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GiflibWriter)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
