#pragma once

#include <cstdint>
#include <functional>

namespace korvena {

// The one place the program reads the time from. Tests replace the source so that debounces,
// time gates and midnight rotations run without sleeping.
class Clock
{
public:
    // Microseconds since 1970-01-01T00:00:00Z.
    [[nodiscard]] static std::int64_t nowMicroseconds();
    // An empty function restores the system clock.
    static void setSource(std::function<std::int64_t()> source);
};

} // namespace korvena
