#pragma once

#include "utils/bytes.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace korvena {

// Bytes from the operating system's cryptographically secure source; throws GeneralException
// when the source fails.
[[nodiscard]] Bytes secureRandomBytes(std::size_t count);

// `count` characters of a 36-character alphabet, each from one secure random byte: bytes 252 to
// 255 are passed over so that every character is equally likely, then byte % 36 picks it. The
// bytes come from one call to the source, more only when too many were passed over.
[[nodiscard]] std::string secureRandomCharacters(std::string_view alphabet, std::size_t count);

} // namespace korvena
