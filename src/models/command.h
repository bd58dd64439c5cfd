#pragma once

#include "models/command_type.h"
#include "utils/json_writer.h"

#include <optional>
#include <string>

namespace korvena {

// One command from the back end.
struct Command
{
    std::string commandId;
    CommandType type = CommandType::setTaxRates;
    std::string payload;
    std::optional<std::string> uid;
    // The "type" as sent when it is none of ours: such a command is kept, to be reported failed,
    // and `type` means nothing.
    std::optional<Json> unknownType;

    // A missing or null "commandId" gets a new random UUID; FormatException for a bad shape. A type
    // code that is none of ours is no bad shape: the back end may know more types than we do.
    [[nodiscard]] static Command fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    // Base64 of the payload's UTF-8 bytes, as handed to the card.
    [[nodiscard]] std::string commandPayload() const;

    friend bool operator==(const Command &, const Command &) = default;
};

} // namespace korvena
