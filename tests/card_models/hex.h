/*
 * Turns hex text into bytes for tests, two digits at a time.
 */
#pragma once

#include "utils/bytes.h"

#include <string>
#include <string_view>

namespace korvena::test {

// "88 13 04 00" -> bytes; blanks are ignored.
inline Bytes hex(std::string_view text)
{
    Bytes out;
    std::string digits;
    for (const char c : text) {
        if (c != ' ')
            digits.push_back(c);
    }
    // A last digit without a partner is dropped, so "88 1" gives just 0x88.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace korvena::test
