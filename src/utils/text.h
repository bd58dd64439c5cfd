#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvena {

// Length of a UTF-8 text in UTF-16 code units: a character outside the Basic Multilingual Plane counts two.
[[nodiscard]] std::size_t utf16Length(std::string_view utf8);

// Unicode case mapping of a UTF-8 text.
[[nodiscard]] std::string toLower(std::string_view text);
[[nodiscard]] std::string toUpper(std::string_view text);
[[nodiscard]] std::string trim(std::string_view text);    // white space at both ends

// A failure's text for a log: valid UTF-8 (bytes that are not become U+FFFD), control characters
// as blanks, at most maxCharacters, "..." marking a cut. Parser messages quote what they read.
[[nodiscard]] std::string logSafeText(std::string_view text, qsizetype maxCharacters = 300);
// A text from outside (a reply body) as it may be quoted in a message or a log: whole when short,
// else its first `limit` bytes (never a character cut in two) and "... (N bytes)".
[[nodiscard]] std::string textPrefix(std::string_view text, std::size_t limit = 200);

} // namespace korvena
