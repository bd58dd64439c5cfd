#pragma once

#include "utils/bytes.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <string_view>

namespace korvena::InvoiceResultBuilderMethods {

// The QR code of `url` (byte mode, level L, smallest version) drawn 4 pixels per module, black on
// white, without quiet zone, as a GIF file. None for a URL under 10 characters, one too long for
// version 40, or any encoder failure.
[[nodiscard]] std::optional<Bytes> qrCodeGif(std::string_view url);

// Base64 of qrCodeGif, for work already off the event loop. A failure is logged and gives none:
// the invoice is signed already and goes out without its image rather than not at all.
[[nodiscard]] std::optional<std::string> qrCodeBase64(std::string_view url);

// qrCodeBase64 drawn on the shared pool.
[[nodiscard]] QCoro::Task<std::optional<std::string>> generateQRCodeBytes(std::string url);

} // namespace korvena::InvoiceResultBuilderMethods
