#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace korvena {

using Json = nlohmann::ordered_json;

// The shortest decimal text that reads back as the same double, laid out by the ECMAScript
// Number-to-String rules, with ".0" added to whole numbers below 1e21 (2.0, 0.000001, 1e-7, 1e+21).
// Throws std::domain_error for NaN and infinities, which have no JSON form.
[[nodiscard]] std::string numberToText(double value);

// The one JSON text writer of the program: compact, keys in insertion order, integers as written,
// doubles through numberToText, non-ASCII characters kept as UTF-8.
[[nodiscard]] std::string writeJson(const Json &value);
void writeJson(const Json &value, std::string &out);

// Objects and lists nested deeper than this are refused by parseJson.
inline constexpr int maxJsonDepth = 64;

// Parses JSON text; throws nlohmann::json::parse_error on malformed input, FormatException for
// nesting deeper than maxJsonDepth.
[[nodiscard]] Json parseJson(std::string_view text);

} // namespace korvena
