#pragma once

#include "models/data/endpoints.h"
#include "utils/json_writer.h"

#include <string>
#include <vector>

namespace korvena {

// The environment parameters the back end sends, stored per card as "<uid>.env.json".
struct EnvParameters
{
    std::string organizationName;
    std::string serverTimeZone;
    std::string street;
    std::string city;
    std::string country;
    Endpoints endpoints;
    std::string environmentName;
    std::string logo;
    std::string ntpServer;
    std::vector<std::string> supportedLanguages;    // the first is the default

    // Every key required with its type; throws FormatException otherwise.
    [[nodiscard]] static EnvParameters fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;
    // The text of the environment sheet.
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const EnvParameters &, const EnvParameters &) = default;
};

} // namespace korvena
