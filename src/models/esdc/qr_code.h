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

// Base64 of qrCodeGif.
[[nodiscard]] QCoro::Task<std::optional<std::string>> generateQRCodeBytes(std::string url);

} // namespace korvena::InvoiceResultBuilderMethods
