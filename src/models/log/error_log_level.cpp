/*
 * Maps log levels to their names and back, the reverse lookup reusing the forward mapping so that
 * the two cannot disagree.
 */
#include "models/log/error_log_level.h"

namespace korvena {

std::string_view errorLogLevelName(ErrorLogLevel level)
{
    switch (level) {
    case ErrorLogLevel::warning:
        return "warning";
    case ErrorLogLevel::error:
        return "error";
    case ErrorLogLevel::critical:
        return "critical";
    }
    // Reached only by a number cast to the type.
    return "error";
}

std::optional<ErrorLogLevel> errorLogLevelFromName(std::string_view name)
{
    // A new level must be added here too.
    for (ErrorLogLevel level : {ErrorLogLevel::warning, ErrorLogLevel::error, ErrorLogLevel::critical})
        if (errorLogLevelName(level) == name)
            return level;
    return std::nullopt;
}

} // namespace korvena
