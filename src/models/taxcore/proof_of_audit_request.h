#pragma once

#include "utils/json_writer.h"

#include <string>

namespace korvena {

// The proof-of-audit request. Amounts are whole numbers of 1/10000 units of any size, kept as
// their decimal digits and written as JSON texts.
struct AuditRequestPayload
{
    std::string auditRequestPayload; // Base64 of the card's start-audit answer
    std::string limit;
    std::string sum;

    [[nodiscard]] Json toJson() const;
    // Never shows the payload.
    [[nodiscard]] std::string toString() const;
};

} // namespace korvena
