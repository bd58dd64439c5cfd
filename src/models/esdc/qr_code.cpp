/*
 * Draws a URL as a QR code and delivers it as a GIF or as the Base64 text of one. qrCodeGif
 * encodes with libqrencode, has drawModules scale the symbol up and passes the pixels to the GIF
 * writer. qrCodeBase64 wraps this and turns exceptions into an empty result, and
 * generateQRCodeBytes runs it on the shared pool while its coroutine waits.
 */
#include "models/esdc/qr_code.h"

#include "models/esdc/gif_writer.h"
#include "models/exceptions/app_exception.h"

#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/off_loop.h"
#include "utils/text.h"


#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvena::InvoiceResultBuilderMethods {

namespace {

constexpr int pixelsPerModule = 4;
constexpr std::size_t minimumUrlLength = 10;

// Lets unique_ptr release the symbol with the library's own function, also when drawing throws.
struct QrFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

// Each module a 4 x 4 square: 1 for a dark module, 0 for a light one.
std::vector<std::uint8_t> drawModules(const QRcode &code)
{
    const int modules = code.width;
    const int size = modules * pixelsPerModule;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y) {
        // Four pixel rows share one module row: with 25 modules, y = 9 gives 9 / 4 = 2, so the row
        // starts at data + 50.
        const unsigned char *moduleRow = code.data + static_cast<std::ptrdiff_t>(y / pixelsPerModule) * modules;
        std::uint8_t *row = pixels.data() + static_cast<std::ptrdiff_t>(y) * size;
        // Only bit 0 of a libqrencode module byte is the colour; the other bits tell what part of
        // the symbol it belongs to and are masked off.
        for (int x = 0; x < size; ++x)
            row[x] = moduleRow[x / pixelsPerModule] & 1;
    }
    return pixels;
}

} // namespace

std::optional<Bytes> qrCodeGif(std::string_view url)
{
    if (utf16Length(url) < minimumUrlLength)
        return std::nullopt;
    // Cleared so that the error text logged below cannot stem from an earlier call.
    errno = 0;
    // The length is passed along, so the view needs no terminating zero. Version 0 leaves the
    // symbol size to the library.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(static_cast<int>(url.size()),
                                                           reinterpret_cast<const unsigned char *>(url.data()), 0,
                                                           QR_ECLEVEL_L));
    if (!code) {
        Logger::warning("QR image: the URL cannot be encoded: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    const int size = code->width * pixelsPerModule;
    return writeBlackAndWhiteGif(size, size, drawModules(*code));
}

std::optional<std::string> qrCodeBase64(std::string_view url)
{
    try {
        const std::optional<Bytes> gif = qrCodeGif(url);
        if (!gif)
            return std::nullopt;
        return base64Encode(*gif);
    } catch (...) {
        Logger::warning("QR image failed: " + exceptionText(std::current_exception()));
        return std::nullopt;
    }
}

namespace {

// Encoding and drawing take a couple of milliseconds: done on the shared pool, so that other
// requests are not held up on the event loop. A plain function: g++ 12 frees lambda captures made
// inside a coroutine twice.
LoopHandoff<OffLoopOutcome<std::optional<std::string>>> drawOffLoop(std::string url)
{
    return startOffLoop([url = std::move(url)] { return qrCodeBase64(url); });
}

} // namespace

QCoro::Task<std::optional<std::string>> generateQRCodeBytes(std::string url)
{
    OffLoopOutcome<std::optional<std::string>> drawn = co_await drawOffLoop(std::move(url));
    if (drawn.error) {
        Logger::warning("QR image failed: " + exceptionText(drawn.error));
        co_return std::nullopt;
    }
    // Two levels of absence: an outcome without error can still hold none, as for a URL that is
    // too short.
    co_return std::move(*drawn.value);
}

} // namespace korvena::InvoiceResultBuilderMethods
