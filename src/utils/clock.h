#pragma once

#include <cstdint>
#include <functional>

namespace korvena {

// The one place the program reads the time from. Tests replace the source so that debounces,
// time gates and midnight rotations run without sleeping.
class Clock
{
public:
    // Microseconds since 1970-01-01T00:00:00Z: the wall clock, which an operator or a time
    // daemon may step at any moment.
    [[nodiscard]] static std::int64_t nowMicroseconds();
    // Microseconds on a clock that only moves forward, at the rate of real time, and counts the
    // time the machine was suspended (the boot clock): for intervals, ages and time-outs, which a
    // step of the wall clock must not stretch or cut, and which a night's sleep must not hide.
    [[nodiscard]] static std::int64_t monotonicMicroseconds();
    // An empty function restores the system clock.
    static void setSource(std::function<std::int64_t()> source);
    // An empty function makes the monotonic clock follow the wall clock's replacement, when one
    // is set, and the system's monotonic clock otherwise.
    static void setMonotonicSource(std::function<std::int64_t()> source);
};

// The wall and the monotonic clock read at one moment; later, how far the wall clock has been
// stepped since (by an operator, a time daemon, a dead battery) beyond the time that passed,
// suspended or not.
struct ClockReading
{
    std::int64_t wallMicroseconds = 0;
    std::int64_t monotonicMicroseconds = 0;

    // More than a time daemon's slewing moves the wall clock between two readings.
    static constexpr std::int64_t stepToleranceMicroseconds = 5'000'000;

    [[nodiscard]] static ClockReading now();
    // Wall time moved minus monotonic time passed since this reading; positive: set forward.
    [[nodiscard]] std::int64_t stepSince() const;
    [[nodiscard]] bool hasSteppedSince() const;
};

} // namespace korvena
