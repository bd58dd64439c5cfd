#include "models/esdc/qr_code.h"

#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <gif_lib.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvena::InvoiceResultBuilderMethods {

namespace {

constexpr int pixelsPerModule = 4;
constexpr std::size_t minimumUrlLength = 10;

struct QrFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

int appendToBuffer(GifFileType *gif, const GifByteType *data, int length)
{
    auto *out = static_cast<Bytes *>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

std::optional<Bytes> writeGif(const QRcode &code)
{
    const int modules = code.width;
    const int size = modules * pixelsPerModule;
    Bytes out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendToBuffer, &error);
    if (!gif) {
        Logger::warning("QR image: cannot start the GIF encoder: " + std::string(GifErrorString(error)));
        return std::nullopt;
    }
    // Index 0 white, 1 black: the two colours a QR code needs.
    const GifColorType colours[2] = {{255, 255, 255}, {0, 0, 0}};
    ColorMapObject *map = GifMakeMapObject(2, colours);
    bool ok = map && EGifPutScreenDesc(gif, size, size, 1, 0, map) == GIF_OK
              && EGifPutImageDesc(gif, 0, 0, size, size, false, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<std::size_t>(size));
    for (int y = 0; ok && y < size; ++y) {
        const unsigned char *moduleRow = code.data + static_cast<std::ptrdiff_t>(y / pixelsPerModule) * modules;
        for (int x = 0; x < size; ++x)
            row[static_cast<std::size_t>(x)] = (moduleRow[x / pixelsPerModule] & 1) ? 1 : 0;
        ok = EGifPutLine(gif, row.data(), size) == GIF_OK;
    }
    if (!ok)
        Logger::warning("QR image: GIF encoding failed: " + std::string(GifErrorString(gif->Error)));
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK) {
        Logger::warning("QR image: closing the GIF failed: " + std::string(GifErrorString(error)));
        ok = false;
    }
    if (!ok || out.empty())
        return std::nullopt;
    return out;
}

} // namespace

std::optional<Bytes> qrCodeGif(std::string_view url)
{
    if (utf16Length(url) < minimumUrlLength)
        return std::nullopt;
    errno = 0;
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(static_cast<int>(url.size()),
                                                           reinterpret_cast<const unsigned char *>(url.data()), 0,
                                                           QR_ECLEVEL_L));
    if (!code) {
        Logger::warning("QR image: the URL cannot be encoded: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    return writeGif(*code);
}

namespace {

// Encoding and drawing take a couple of milliseconds: done on the shared pool, so that other
// requests are not held up on the event loop. A plain function: g++ 12 frees lambda captures made
// inside a coroutine twice.
QFuture<std::optional<std::string>> drawOffLoop(std::string url)
{
    return QtConcurrent::run([url = std::move(url)]() -> std::optional<std::string> {
        try {
            const std::optional<Bytes> gif = qrCodeGif(url);
            if (!gif)
                return std::nullopt;
            return base64Encode(*gif);
        } catch (const std::exception &e) {
            Logger::warning(std::string("QR image failed: ") + e.what());
            return std::nullopt;
        }
    });
}

} // namespace

QCoro::Task<std::optional<std::string>> generateQRCodeBytes(std::string url)
{
    co_return co_await drawOffLoop(std::move(url));
}

} // namespace korvena::InvoiceResultBuilderMethods
