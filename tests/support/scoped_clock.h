#pragma once

#include "utils/clock.h"
#include "utils/date_time.h"

// Pins the program's clock to one instant for the life of the object.
class ScopedClock
{
public:
    explicit ScopedClock(korvena::DateTime now)
    {
        const std::int64_t micros = now.microsecondsSinceEpoch();
        korvena::Clock::setSource([micros] { return micros; });
    }
    ~ScopedClock() { korvena::Clock::setSource({}); }
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;
};
