/*
 * Defines the severity levels of the error log and their conversion to and from text.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvena {

enum class ErrorLogLevel { warning, error, critical };

// "warning", "error", "critical".
[[nodiscard]] std::string_view errorLogLevelName(ErrorLogLevel level);
// Case-sensitive; nullopt for an unknown name.
[[nodiscard]] std::optional<ErrorLogLevel> errorLogLevelFromName(std::string_view name);

} // namespace korvena
