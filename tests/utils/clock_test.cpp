/*
 * Checks how elapsed time, machine sleep and wall clock changes are told apart under a FakeClock.
 * A ClockReading taken first is compared with the clock after it was advanced, suspended and
 * stepped, and a Timer is driven through the same kind of calls. Both tests create the FakeClock
 * before the reading or timer they check.
 */
#include "support/fake_clock.h"
#include "utils/clock.h"
#include "utils/timer.h"

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using korvena::test::FakeClock;

TEST(ClockReading, ASleepIsTimePassingAndAStepIsNot)
{
    struct Case { const char *name; std::chrono::microseconds asleep; std::chrono::microseconds step; bool stepped; };
    for (const Case &c : std::vector<Case>{{"a night's sleep", 8h, 0us, false},
                                           {"a week's sleep, slewed 4 s", 7 * 24h, 4s, false},
                                           {"set forward 6 s", 0us, 6s, true},
                                           {"set back 6 s", 0us, -6s, true},
                                           {"set back an hour while asleep", 8h, -1h, true},
                                           {"set forward a day while asleep", 8h, 24h, true}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock(1'700'000'000'000'000);
        const ClockReading evening = ClockReading::now();
        clock.advance(10min);
        clock.suspend(c.asleep);
        clock.stepWallClock(c.step);
        EXPECT_EQ(Clock::nowMicroseconds() - evening.wallMicroseconds, (10min + c.asleep + c.step).count());
        EXPECT_EQ(evening.stepSince(), c.step.count());
        // Small steps are tolerated: 4 s over a week does not count as stepped, while 6 s either
        // way does. stepSince() still reports the exact amount in each case.
        EXPECT_EQ(evening.hasSteppedSince(), c.stepped);
    }
}

TEST(FakeClockTimers, NoTimerRunsWhileTheMachineSleeps)
{
    // As Qt's timers: they count the time awake only.
    FakeClock clock(1'700'000'000'000'000);
    Timer hourly;
    int fired = 0;
    QObject::connect(&hourly, &Timer::timeout, [&] { ++fired; });
    hourly.start(1h);
    clock.advance(30min);
    clock.suspend(8h);
    FakeClock::processEvents();
    EXPECT_EQ(fired, 0);
    // The time awake is now one microsecond short of an hour; the 8 h asleep add nothing.
    clock.advance(30min - 1us);
    EXPECT_EQ(fired, 0);
    clock.advance(1us);
    EXPECT_EQ(fired, 1);
    clock.advance(1h);
    EXPECT_EQ(fired, 2);
}
