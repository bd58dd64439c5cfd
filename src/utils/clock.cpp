/*
 * Reads the wall and boot clocks, or the replacements set for them, and derives clock steps from
 * pairs of readings. One mutex guards both replacements.
 */
#include "utils/clock.h"

#include <chrono>
#include <mutex>

#include <time.h>

namespace korvena {

namespace {
std::mutex sourceMutex;
std::function<std::int64_t()> &source()
{
    // Built on first use, so it exists even for a caller that runs during static initialisation.
    static std::function<std::int64_t()> instance;
    return instance;
}
std::function<std::int64_t()> &monotonicSource()
{
    static std::function<std::int64_t()> instance;
    return instance;
}
} // namespace

std::int64_t Clock::nowMicroseconds()
{
    {
        // Held while the replacement runs, so a replacement must not call back into Clock: the
        // mutex is not recursive.
        std::lock_guard lock(sourceMutex);
        if (source())
            return source()();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t Clock::monotonicMicroseconds()
{
    {
        std::lock_guard lock(sourceMutex);
        if (monotonicSource())
            return monotonicSource()();
        // With only the wall clock replaced, both clocks move together and no step shows.
        if (source())
            return source()();
    }
    // Not steady_clock: on Linux it stops while the machine sleeps, and a night's sleep would look
    // like the wall clock set eight hours ahead.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void Clock::setSource(std::function<std::int64_t()> newSource)
{
    std::lock_guard lock(sourceMutex);
    source() = std::move(newSource);
}

void Clock::setMonotonicSource(std::function<std::int64_t()> newSource)
{
    std::lock_guard lock(sourceMutex);
    monotonicSource() = std::move(newSource);
}

ClockReading ClockReading::now()
{
    return {Clock::nowMicroseconds(), Clock::monotonicMicroseconds()};
}

std::int64_t ClockReading::stepSince() const
{
    // Wall moved 3'610 s while 10 s passed: 3'600 s forward. With the wall clock merely running,
    // the two differences cancel out.
    return (Clock::nowMicroseconds() - wallMicroseconds) - (Clock::monotonicMicroseconds() - monotonicMicroseconds);
}

bool ClockReading::hasSteppedSince() const
{
    const std::int64_t step = stepSince();
    return step > stepToleranceMicroseconds || step < -stepToleranceMicroseconds;
}

} // namespace korvena
