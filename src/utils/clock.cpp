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

void Clock::setSource(std::function<std::int64_t()> newSource)
{
    std::lock_guard lock(sourceMutex);
    source() = std::move(newSource);
}

} // namespace korvena
