#include "models/command_type.h"

#include <cmath>

namespace korvena {

std::optional<CommandType> commandTypeFromCode(double code)
{
    if (!std::isfinite(code) || std::trunc(code) != code)
        return std::nullopt;
    for (CommandType type : {CommandType::setTaxRates, CommandType::setTimeServerUrl, CommandType::setVerificationUrl,
                             CommandType::forwardProofOfAudit, CommandType::setTaxCoreEnv,
                             CommandType::forwardSecureElementDirective}) {
        if (wireCode(type) == code)
            return type;
    }
    return std::nullopt;
}

std::string toString(CommandType type)
{
    switch (type) {
    case CommandType::setTaxRates:
        return "CommandType.setTaxRates";
    case CommandType::setTimeServerUrl:
        return "CommandType.setTimeServerUrl";
    case CommandType::setVerificationUrl:
        return "CommandType.setVerificationUrl";
    case CommandType::forwardProofOfAudit:
        return "CommandType.forwardProofOfAudit";
    case CommandType::setTaxCoreEnv:
        return "CommandType.setTaxCoreEnv";
    case CommandType::forwardSecureElementDirective:
        return "CommandType.forwardSecureElementDirective";
    }
    return "CommandType.unknown";
}

} // namespace korvena
