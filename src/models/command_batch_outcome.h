#pragma once

#include "models/command_execution_status.h"

#include <vector>

namespace korvena {

// A batch of back-end commands as run: whether the back end accepted every report, and each
// command's own outcome (local commands first, then the card's directives).
struct CommandBatchOutcome
{
    bool reported = false;
    std::vector<CommandExecutionStatus> statuses;
};

} // namespace korvena
