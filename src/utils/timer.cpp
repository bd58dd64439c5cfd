/*
 * Runs each timer either on its QTimer or on an installed scheduler, chosen at start(). Both
 * routes end in fire(), which emits timeout(). A periodic timer under a scheduler books its next
 * due time there, whereas QTimer repeats by itself.
 */
#include "utils/timer.h"

#include <QCoro/QCoroSignal>

#include <atomic>

namespace korvena {

namespace {
std::atomic<TimerScheduler *> installedScheduler{nullptr};
}

Timer::Timer(QObject *parent) : QObject(parent)
{
    m_qtTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_qtTimer, &QTimer::timeout, this, &Timer::fire);
}

Timer::~Timer()
{
    stop();
}

void Timer::start(std::chrono::milliseconds interval)
{
    stop();
    m_interval = interval < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : interval;
    m_active = true;
    // Kept for this run, so stop() cancels with the same scheduler even after setScheduler() has
    // changed the installed one.
    m_scheduler = installedScheduler.load();
    if (m_scheduler) {
        scheduleNext(m_scheduler->timerClockMicroseconds());
    } else {
        m_qtTimer.setSingleShot(m_singleShot);
        m_qtTimer.start(m_interval);
    }
}

void Timer::stop()
{
    if (!m_active)
        return;
    m_active = false;
    if (m_scheduler)
        m_scheduler->cancel(this);
    m_scheduler = nullptr;
    m_qtTimer.stop();
}

void Timer::fire()
{
    if (!m_active)
        return;
    // State is settled before timeout() is emitted, so a slot may call start() or stop() and have
    // it hold.
    if (m_singleShot) {
        m_active = false;
        m_scheduler = nullptr;
    } else if (m_scheduler) {
        // Counts from the due time, not the present: started at 0 with 100 ms, it is due at 100,
        // 200 and 300 even when fired late.
        scheduleNext(m_dueMicroseconds);
    }
    Q_EMIT timeout();
}

void Timer::scheduleNext(std::int64_t fromMicroseconds)
{
    auto step = std::chrono::duration_cast<std::chrono::microseconds>(m_interval).count();
    if (step == 0 && !m_singleShot)
        step = 1000; // a periodic zero interval would never let the clock move on
    m_dueMicroseconds = fromMicroseconds + step;
    m_scheduler->schedule(this, m_dueMicroseconds);
}

QCoro::Task<> Timer::sleep(std::chrono::milliseconds interval)
{
    Timer timer;
    timer.setSingleShot(true);
    timer.start(interval);
    co_await qCoro(&timer, &Timer::timeout);
}

void Timer::setScheduler(TimerScheduler *scheduler)
{
    installedScheduler.store(scheduler);
}

TimerScheduler *Timer::scheduler()
{
    return installedScheduler.load();
}

} // namespace korvena
