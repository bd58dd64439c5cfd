#pragma once

#include "utils/date_time.h"

namespace korvena {

// A range of calendar days for reading and exporting the error log; the times of day do not count.
struct ErrorLogExportRange
{
    DateTime rangeStart;
    DateTime rangeEnd;

    // The calendar date of t is neither before that of rangeStart nor after that of rangeEnd.
    [[nodiscard]] bool contains(const DateTime &t) const;
};

} // namespace korvena
