#pragma once

#include "models/command.h"

#include <string>
#include <vector>

namespace korvena {

// The back end's reply to one audit package: 4 verified, 1 send again later, anything else refused.
struct AuditPackageResponse
{
    static constexpr int verified = 4;
    static constexpr int retryLater = 1;

    std::vector<Command> commands;
    int status = 0;

    // FormatException when "commands" is not an array of commands or "status" not a number.
    [[nodiscard]] static AuditPackageResponse fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] bool isSuccess() const { return status == verified; }
    [[nodiscard]] static std::string getErrorMessage(int status);
    [[nodiscard]] std::string getErrorMessage() const { return getErrorMessage(status); }
    [[nodiscard]] std::string getLogMessage() const;
    [[nodiscard]] std::string toString() const;
};

} // namespace korvena
