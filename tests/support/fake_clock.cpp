/*
 * Replaces the time sources of Clock and the scheduler of Timer while an object lives. Waiting
 * timers sit in one map ordered by due time; advancing takes them from its front, moves the
 * timers' clock to each due time, fires the timer and runs the events that follow. The destructor
 * stops what still waits.
 */
#include "support/fake_clock.h"

#include "utils/clock.h"

#include <QCoreApplication>

namespace korvena::test {

FakeClock::FakeClock() : FakeClock(Clock::nowMicroseconds()) {}

FakeClock::FakeClock(std::int64_t startMicroseconds) : m_now(startMicroseconds)
{
    Clock::setSource([this] { return nowMicroseconds(); });
    Clock::setMonotonicSource([this] { return m_now + m_slept; });
    Timer::setScheduler(this);
}

FakeClock::~FakeClock()
{
    // Timers still waiting keep their fake schedule; they must not outlive us.
    const auto due = m_due;
    // A copy is walked, as a stop() that comes back through cancel() erases from m_due.
    for (const auto &[key, timer] : due)
        timer->stop();
    Timer::setScheduler(nullptr);
    Clock::setSource({});
    Clock::setMonotonicSource({});
}

void FakeClock::advance(std::chrono::microseconds step)
{
    processEvents();
    advanceWhileBusy(step);
}

void FakeClock::advanceWhileBusy(std::chrono::microseconds step)
{
    const std::int64_t target = m_now + step.count();
    while (!m_due.empty() && m_due.begin()->first.first <= target) {
        const auto entry = m_due.begin();
        Timer *timer = entry->second;
        if (entry->first.first > m_now)
            m_now = entry->first.first;
        // Erased before firing, so that the timer can schedule itself again: one re-armed every 10
        // ms fires at 10 and 20 in a step of 25 ms.
        m_due.erase(entry);
        timer->fire();
        processEvents();
    }
    m_now = target;
    processEvents();
}

void FakeClock::advanceTo(const DateTime &when)
{
    advance(std::chrono::microseconds(when.microsecondsSinceEpoch() - nowMicroseconds()));
}

void FakeClock::processEvents()
{
    // A few rounds: events posted by the first round (resumed coroutines, queued stream listeners) run too.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void FakeClock::schedule(Timer *timer, std::int64_t dueMicroseconds)
{
    // Keeps one entry per timer; the sequence number lets timers due together fire in the order
    // they were scheduled.
    cancel(timer);
    m_due.emplace(std::make_pair(dueMicroseconds, m_sequence++), timer);
}

void FakeClock::cancel(Timer *timer)
{
    std::erase_if(m_due, [timer](const auto &entry) { return entry.second == timer; });
}

} // namespace korvena::test
