#pragma once

#include "utils/date_time.h"
#include "utils/json_writer.h"

#include <QString>

#include <optional>

namespace korvena {

enum class LogLevel { info, warning };

[[nodiscard]] QString logLevelName(LogLevel level);

// One line of the lifecycle log.
struct LogEntry
{
    DateTime timestamp; // local
    LogLevel level = LogLevel::info;
    QString message;
    std::optional<Json> metadata; // a JSON object when present

    // {"timestamp", "level", "message", "metadata"}, metadata null when absent.
    [[nodiscard]] Json toJson() const;
};

} // namespace korvena
