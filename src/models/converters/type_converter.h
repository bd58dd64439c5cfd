#pragma once

#include "models/exceptions/app_exception.h"
#include "utils/json_fields.h"
#include "utils/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvena::detail {

// The rules the three type converters share: null is no value, an integer is a wire number,
// a text is matched lower-cased against the names; anything else fails with an ArgumentError.
template<typename Enum, std::size_t N>
std::optional<Enum> convertType(const Json &value, const std::pair<const char *, Enum> (&names)[N], int wireCount,
                                const char *invalidMessage, const char *typeMessage)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number_integer()) {
        // Non-negative numbers are read as unsigned by the parser.
        const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() < static_cast<std::uint64_t>(wireCount)
                                                        : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() < wireCount;
        if (!inRange)
            throw ArgumentError(invalidMessage + JsonFields::numberText(value));
        return static_cast<Enum>(value.get<std::int64_t>());
    }
    if (value.is_string()) {
        const std::string lower = toLower(value.get_ref<const std::string &>());
        for (const auto &[name, type] : names) {
            if (lower == name)
                return type;
        }
        throw ArgumentError(invalidMessage + value.get<std::string>());
    }
    throw ArgumentError(typeMessage + JsonFields::typeName(value));
}

} // namespace korvena::detail
