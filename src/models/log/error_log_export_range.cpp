/*
 * Decides whether a time falls within a range of calendar days, both end days included, by
 * comparing year, month and day as tuples.
 */
#include "models/log/error_log_export_range.h"

#include <tuple>

namespace korvena {

namespace {
std::tuple<int, int, int> calendarDate(const DateTime &t)
{
    const DateTime::Fields f = t.fields();
    return {f.year, f.month, f.day};
}
} // namespace

bool ErrorLogExportRange::contains(const DateTime &t) const
{
    const auto day = calendarDate(t);
    return day >= calendarDate(rangeStart) && day <= calendarDate(rangeEnd);
}

} // namespace korvena
