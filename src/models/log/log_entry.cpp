/*
 * Turns lifecycle log entries into JSON, converting the texts from QString to UTF-8.
 */
#include "models/log/log_entry.h"

using namespace Qt::StringLiterals;

namespace korvena {

QString logLevelName(LogLevel level)
{
    // Every level other than warning is written as "info".
    return level == LogLevel::warning ? u"warning"_s : u"info"_s;
}

Json LogEntry::toJson() const
{
    Json json = Json::object();
    // Converted so that a timestamp set in UTC is written in local time too.
    json["timestamp"] = timestamp.toLocal().toIso8601();
    json["level"] = logLevelName(level).toStdString();
    json["message"] = message.toStdString();
    json["metadata"] = metadata ? *metadata : Json(nullptr);
    return json;
}

} // namespace korvena
