#include "utils/clock.h"

#include <chrono>
#include <mutex>

namespace korvena {

namespace {
std::mutex sourceMutex;
std::function<std::int64_t()> &source()
{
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
        if (source())
            return source()();
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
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
    return (Clock::nowMicroseconds() - wallMicroseconds) - (Clock::monotonicMicroseconds() - monotonicMicroseconds);
}

bool ClockReading::hasSteppedSince() const
{
    const std::int64_t step = stepSince();
    return step > stepToleranceMicroseconds || step < -stepToleranceMicroseconds;
}

} // namespace korvena
