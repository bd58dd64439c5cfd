/*
 * Compares the GIF writer with giflib byte for byte: each picture is encoded by both, and the
 * outputs must be identical. The QR pictures are drawn here straight from libqrencode, so the same
 * expected bytes also check the image made for an invoice. Other pictures vary size and pattern,
 * and the last test passes sizes that must be refused. In the pixel arrays 0 is white and 1 is
 * black, stored row by row.
 */
#include "models/esdc/gif_writer.h"
#include "models/esdc/qr_code.h"
#include "models/esdc/verification_url.h"
#include "card_models/fixtures.h"

#include <gif_lib.h>
#include <qrencode.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

using namespace korvena;

namespace {

// Write callback for giflib: it appends to the Bytes given to EGifOpen and reports the full
// length, since less would count as a failed write.
int appendToBuffer(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The picture as giflib encodes it with a white-and-black global table, row by row.
Bytes giflibEncoding(int width, int height, const std::vector<std::uint8_t> &pixels)
{
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendToBuffer, &error);
    if (!gif)
        return {};
    const GifColorType colours[2] = {{255, 255, 255}, {0, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    // The chain stops at the first failure. The image gets no table of its own, so its pixels use
    // the global one.
    bool ok = map && EGifPutScreenDesc(gif, width, height, 1, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    for (int y = 0; ok && y < height; ++y) {
        // EGifPutLine takes a writable row, so the const pixels are copied first.
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width, row.begin());
        ok = EGifPutLine(gif, row.data(), width) == GIF_OK;
    }
    // giflib made its own copy of the table for the screen, so this one is freed here.
    GifFreeMapObject(map);
    // Closing comes first in the condition so that gif is released after a failed step too. It
    // also writes the end of the file, so out is complete only after it.
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok)
        return {};
    return out;
}

// The QR picture of a URL, 4 pixels per module, as the QR image draws it.
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

Picture qrPicture(const std::string &url)
{
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(static_cast<int>(url.size()), reinterpret_cast<const unsigned char *>(url.data()), 0,
                          QR_ECLEVEL_L),
        QRcode_free);
    if (!code)
        return {};
    Picture picture;
    picture.width = picture.height = code->width * 4;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        // Bit 0 of a libqrencode module says dark or light; the other bits are dropped. x / 4
        // repeats each module: pixels 0 to 3 show module 0, pixels 4 to 7 module 1.
        for (int x = 0; x < picture.width; ++x)
            picture.pixels[static_cast<std::size_t>(y * picture.width + x)] = code->data[(y / 4) * code->width + x / 4] & 1;
    }
    return picture;
}

Picture generated(int width, int height, const std::function<std::uint8_t(int, int)> &pixel)
{
    Picture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            picture.pixels.push_back(pixel(x, y));
    }
    return picture;
}

} // namespace

TEST(GifWriter, MatchesGiflibByteForByteOnQrImages)
{
    const std::string realUrl = InvoiceResultBuilderMethods::createVerificationUrl(test::sampleEnvironment(),
                                                                                   test::sampleSignResult());
    std::string longUrl = "https://suf.example.test/v/?vl=";
    while (longUrl.size() < 846)
        longUrl += "A%2B";
    // The URL starts with 31 characters and grows by 4, so the loop stops at 31 + 204 * 4 = 847
    // and one character is cut.
    longUrl.resize(846);
    // 2953 bytes is the most a QR code holds at level L, so the last case gives the largest
    // picture, 177 * 4 = 708 pixels wide.
    const std::vector<std::string> urls{"1234567890",
                                        "https://suf.example.test/v/?vl=short",
                                        std::string(120, 'x'),
                                        realUrl,
                                        longUrl,
                                        std::string(2953, 'a')};
    for (const std::string &url : urls) {
        SCOPED_TRACE(std::to_string(url.size()) + "-character URL");
        const Picture picture = qrPicture(url);
        // qrPicture() gives width 0 when the encoding fails.
        ASSERT_GT(picture.width, 0);
        const Bytes expected = giflibEncoding(picture.width, picture.height, picture.pixels);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(writeBlackAndWhiteGif(picture.width, picture.height, picture.pixels), expected);
        // The image the invoice carries is that same file.
        EXPECT_EQ(InvoiceResultBuilderMethods::qrCodeGif(url), std::optional<Bytes>(expected));
    }
    EXPECT_EQ(longUrl.size(), 846u);
}

TEST(GifWriter, MatchesGiflibByteForByteOnOtherPictures)
{
    // The fixed seed gives the same noise on each run.
    std::mt19937 random(17);
    struct Case { const char *name; Picture picture; };
    const std::vector<Case> cases{
        {"one white pixel", generated(1, 1, [](int, int) { return 0; })},
        {"one black pixel", generated(1, 1, [](int, int) { return 1; })},
        {"all white", generated(388, 388, [](int, int) { return 0; })},
        {"all black", generated(97, 3, [](int, int) { return 1; })},
        {"checkerboard", generated(255, 257, [](int x, int y) { return static_cast<std::uint8_t>((x + y) & 1); })},
        // noise fills the code table several times over: the clear codes and code-size resets
        {"noise", generated(700, 700, [&](int, int) { return static_cast<std::uint8_t>(random() & 1); })},
        {"stripes", generated(1, 5000, [](int, int y) { return static_cast<std::uint8_t>((y / 3) & 1); })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = giflibEncoding(c.picture.width, c.picture.height, c.picture.pixels);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(writeBlackAndWhiteGif(c.picture.width, c.picture.height, c.picture.pixels), expected);
    }
}

TEST(GifWriter, RefusesPicturesWithoutPixelsOrOfTheWrongSize)
{
    EXPECT_THROW((void)writeBlackAndWhiteGif(0, 1, {}), std::invalid_argument);
    EXPECT_THROW((void)writeBlackAndWhiteGif(2, 2, {0, 1, 0}), std::invalid_argument);
    // The pixel count matches the width here, so the refusal comes from the width itself: GIF
    // stores sizes in 16 bits, at most 65535.
    EXPECT_THROW((void)writeBlackAndWhiteGif(70000, 1, std::vector<std::uint8_t>(70000)), std::invalid_argument);
}
