#pragma once

#include "utils/date_time.h"
#include "utils/timer.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace korvena::test {

// Takes over Clock and every Timer started while it lives. advance() moves the time forward,
// firing the timers that fall due on the way, each at its own due time, and runs the events
// they queue, so tests neither sleep nor wait for Qt's timers. Three clocks, as on the machine:
// the timers' clock, the monotonic clock (which also counts a suspend) and the wall clock.
class FakeClock : public TimerScheduler
{
public:
    explicit FakeClock(std::int64_t startMicroseconds);
    explicit FakeClock(const DateTime &start) : FakeClock(start.microsecondsSinceEpoch()) {}
    FakeClock();
    ~FakeClock() override;
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    // The wall clock's time.
    [[nodiscard]] std::int64_t nowMicroseconds() const { return m_now + m_slept + m_wallShift; }
    [[nodiscard]] DateTime now() const { return DateTime::fromMicrosecondsSinceEpoch(nowMicroseconds(), false); }

    void advance(std::chrono::microseconds step);
    // As advance(), with the event loop held busy until the first timer on the way falls due: it
    // fires before the events that came meanwhile (a socket's new bytes among them) are run.
    void advanceWhileBusy(std::chrono::microseconds step);
    void advanceTo(const DateTime &when);
    // Steps the wall clock alone, as an operator or a time daemon does: the monotonic clock and
    // the timers stay where they are.
    void stepWallClock(std::chrono::microseconds step) { m_wallShift += step.count(); }
    // The machine sleeps that long: the wall and the monotonic clock move on together, the
    // timers' clock stands still: no timer fires, and each falls due that much later by the wall.
    void suspend(std::chrono::microseconds asleep) { m_slept += asleep.count(); }
    // Runs queued events without moving the time.
    static void processEvents();
    [[nodiscard]] std::size_t pendingTimerCount() const { return m_due.size(); }

    [[nodiscard]] std::int64_t timerClockMicroseconds() const override { return m_now; }
    void schedule(Timer *timer, std::int64_t dueMicroseconds) override;
    void cancel(Timer *timer) override;

private:
    std::int64_t m_now; // the timers' clock
    std::int64_t m_slept = 0;
    std::int64_t m_wallShift = 0;
    std::uint64_t m_sequence = 0;
    // (due time, order of scheduling) -> timer
    std::map<std::pair<std::int64_t, std::uint64_t>, Timer *> m_due;
};

} // namespace korvena::test
