#pragma once

#include "utils/bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvena {

// Standard Base64 (A-Z a-z 0-9 + /) with "=" fill and no line breaks.
[[nodiscard]] std::string base64Encode(std::span<const std::uint8_t> bytes);
// The bytes of a standard Base64 text with its fill; none for anything else (line breaks included).
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

} // namespace korvena
