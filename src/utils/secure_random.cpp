#include "utils/secure_random.h"

#include "models/exceptions/app_exception.h"

#include <openssl/rand.h>

namespace korvena {

Bytes secureRandomBytes(std::size_t count)
{
    Bytes bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
        throw GeneralException("The secure random source failed");
    return bytes;
}

std::string secureRandomCharacters(std::string_view alphabet, std::size_t count)
{
    if (alphabet.size() != 36)
        throw ArgumentError("The alphabet must have 36 characters");
    std::string text;
    text.reserve(count);
    // One draw with room for the bytes that are drawn again (1 in 64 is), so that the source is
    // called once for nearly every text; a draw that runs short is followed by another.
    while (text.size() < count) {
        const std::size_t missing = count - text.size();
        for (const std::uint8_t byte : secureRandomBytes(missing + missing / 8 + 4)) {
            if (byte >= 252)
                continue;
            text.push_back(alphabet[byte % 36]);
            if (text.size() == count)
                break;
        }
    }
    return text;
}

} // namespace korvena
