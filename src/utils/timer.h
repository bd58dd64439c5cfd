#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>

namespace korvena {

class Timer;

// Decides when timers fire instead of Qt's own timers. The program never installs one; tests
// install a fake clock that fires due timers as it advances (see tests/support/fake_clock.h).
class TimerScheduler
{
public:
    virtual ~TimerScheduler() = default;
    // The timers' own clock. Like Qt's, it stands still while the machine sleeps, where
    // Clock::monotonicMicroseconds() goes on.
    [[nodiscard]] virtual std::int64_t timerClockMicroseconds() const = 0;
    // Fire `timer` (through Timer::fire) once timerClockMicroseconds() reaches dueMicroseconds.
    virtual void schedule(Timer *timer, std::int64_t dueMicroseconds) = 0;
    virtual void cancel(Timer *timer) = 0;
};

// The program's timer: a QTimer unless a scheduler is installed, in which case the scheduler
// fires it on its own clock. Debounces, periodic jobs and midnight rotations all use this.
class Timer : public QObject
{
    Q_OBJECT

public:
    explicit Timer(QObject *parent = nullptr);
    ~Timer() override;

    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    [[nodiscard]] bool isSingleShot() const { return m_singleShot; }
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] std::chrono::milliseconds interval() const { return m_interval; }

    // (Re)starts the timer; a running one is stopped first.
    void start(std::chrono::milliseconds interval);
    void stop();

    // Called by a scheduler when the timer is due.
    void fire();

    // Waits for the interval on the program's timers.
    static QCoro::Task<> sleep(std::chrono::milliseconds interval);

    // Not owned; nullptr brings back Qt's timers for timers started afterwards.
    static void setScheduler(TimerScheduler *scheduler);
    [[nodiscard]] static TimerScheduler *scheduler();

Q_SIGNALS:
    void timeout();

private:
    void scheduleNext(std::int64_t fromMicroseconds);

    QTimer m_qtTimer;
    TimerScheduler *m_scheduler = nullptr; // the one this timer is scheduled with
    std::chrono::milliseconds m_interval{0};
    std::int64_t m_dueMicroseconds = 0;
    bool m_singleShot = false;
    bool m_active = false;
};

} // namespace korvena
