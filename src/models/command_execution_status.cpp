#include "models/command_execution_status.h"

namespace korvena {

Json CommandExecutionStatus::toJson() const
{
    Json json = Json::object();
    json["commandId"] = commandId;
    json["success"] = success;
    json["dateAndTime"] = dateAndTime.toUtc().toIso8601();
    return json;
}

} // namespace korvena
