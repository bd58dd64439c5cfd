#pragma once

#include <optional>
#include <string>

namespace korvena {

// Back-end commands by their wire code.
enum class CommandType {
    setTaxRates = 0,
    setTimeServerUrl = 1,
    setVerificationUrl = 2,
    forwardProofOfAudit = 5,
    setTaxCoreEnv = 7,
    forwardSecureElementDirective = 8,
};

[[nodiscard]] inline int wireCode(CommandType type)
{
    return static_cast<int>(type);
}
// None for a code that is not in the table.
[[nodiscard]] std::optional<CommandType> commandTypeFromCode(double code);
// "CommandType." + name
[[nodiscard]] std::string toString(CommandType type);

} // namespace korvena
