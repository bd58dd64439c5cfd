#pragma once

#include "utils/json_writer.h"

#include <string>
#include <vector>

namespace korvena {

// One finding about one property ("" for the request as a whole).
struct ModelError
{
    std::string property;
    std::vector<std::string> errors;

    [[nodiscard]] Json toJson() const { return Json{{"property", property}, {"errors", errors}}; }
    friend bool operator==(const ModelError &, const ModelError &) = default;
};

} // namespace korvena
