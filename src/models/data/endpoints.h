#pragma once

#include "utils/json_writer.h"

#include <string>

namespace korvena {

// The service addresses of one back-end environment.
struct Endpoints
{
    std::string taxpayerAdminPortal;
    std::string taxCoreApi;    // back-end API base when the certificate names none
    std::string vsdc;
    std::string root;          // base of invoice verification URLs

    // Every key a required text; throws FormatException otherwise.
    [[nodiscard]] static Endpoints fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;

    friend bool operator==(const Endpoints &, const Endpoints &) = default;
};

} // namespace korvena
