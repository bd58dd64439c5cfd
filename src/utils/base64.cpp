/*
 * Converts between bytes and Base64 text with OpenSSL's block functions, checking on decoding what
 * those would let through.
 */
#include "utils/base64.h"

#include <openssl/evp.h>

namespace korvena {

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    // Four characters for each started group of three: 5 bytes give 4 * (7 / 3) = 8.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    if (bytes.empty())
        return out;
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return Bytes{};
    std::size_t fill = 0;
    while (fill < 2 && text[text.size() - 1 - fill] == '=')
        ++fill;
    // EVP_DecodeBlock skips white space at the ends, so the alphabet is checked here; an "="
    // before the fill is refused too.
    for (std::size_t i = 0; i < text.size() - fill; ++i) {
        const char c = text[i];
        const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                           || c == '/';
        if (!valid)
            return std::nullopt;
    }
    Bytes out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // The fill is decoded as zero bytes: "TQ==" gives 3 written, less 2, so 1 byte.
    out.resize(static_cast<std::size_t>(written) - fill);
    return out;
}

} // namespace korvena
