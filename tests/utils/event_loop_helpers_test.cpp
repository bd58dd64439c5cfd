/*
 * Checks the helpers that move values and control through the Qt event loop: streams, observables,
 * timers, locks, hand-offs between threads and detached tasks. Most tests start some work, check
 * what has or has not happened yet, then let the loop turn and check the outcome and its order.
 * Timer tests move a FakeClock by hand, while the lock and detached task tests sleep briefly in
 * real time. Coroutines here hold references to locals of the test, so they have to finish before
 * the test returns.
 */
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/fake_clock.h"
#include "utils/async_lock.h"
#include "utils/clock.h"
#include "utils/detached_task.h"
#include "utils/loop_handoff.h"
#include "utils/off_loop.h"
#include "utils/replaying_observable.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <QThread>

#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace korvena;
using korvena::test::LogCapture;
using namespace std::chrono_literals;
using korvena::test::FakeClock;

namespace {


} // namespace

TEST(Stream, DeliversLaterInTheLoopAndInOrder)
{
    QObject context;
    Stream<int> stream;
    std::vector<int> seen;
    stream.listen(&context, [&](const int &v) { seen.push_back(v); });
    stream.add(1);
    stream.add(2);
    EXPECT_TRUE(seen.empty()) << "listeners must not run inside add()";
    FakeClock::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Stream, CancelDropsQueuedEventsAndEventsWithoutListenersAreLost)
{
    QObject context;
    Stream<int> stream;
    // Nothing is kept for later listeners, so this value is gone before listen() is called.
    stream.add(0); // nobody listens
    std::vector<int> seen;
    Subscription subscription = stream.listen(&context, [&](const int &v) { seen.push_back(v); });
    stream.add(1);
    // Stops value 1, which is queued but not yet delivered, as well as value 2, which is added
    // afterwards.
    subscription.cancel();
    stream.add(2);
    FakeClock::processEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(subscription.isActive());
}

TEST(Stream, ErrorsAndCloseReachListeners)
{
    QObject context;
    Stream<int> stream;
    std::vector<std::string> events;
    stream.listen(
        &context, [&](const int &v) { events.push_back("value " + std::to_string(v)); },
        [&](std::exception_ptr e) { events.push_back("error " + exceptionText(e)); },
        [&] { events.push_back("done"); });
    stream.add(1);
    stream.addError(std::make_exception_ptr(GeneralException("bad")));
    // Closing goes through the same queue as values and errors, so "done" arrives after both. The
    // value added after it is dropped.
    stream.close();
    stream.add(2);
    FakeClock::processEvents();
    EXPECT_EQ(events, (std::vector<std::string>{"value 1", "error Exception: bad", "done"}));
}

TEST(Stream, ListenerWhoseContextIsGoneIsSkipped)
{
    Stream<int> stream;
    int calls = 0;
    {
        QObject context;
        stream.listen(&context, [&](const int &) { ++calls; });
        // Queued while the context is alive, but the context is destroyed before the loop turns.
        // Delivery has to notice this, because the callback belongs to an object that no longer
        // exists.
        stream.add(1);
    }
    stream.add(2);
    FakeClock::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(stream.hasListener());
}

TEST(ReplayingObservable, LateListenerGetsOnlyTheLatestValueFirst)
{
    QObject context;
    ReplayingObservable<int> observable(0);
    observable.setValue(1);
    observable.setValue(2);
    EXPECT_EQ(observable.value(), 2) << "the value changes at once";
    // Lets the loop run before anyone listens, so what the listener sees later comes from the
    // replay and from setValue(3).
    FakeClock::processEvents();
    std::vector<int> seen;
    // Queues the current value 2 for this listener; the earlier 1 is not replayed. The replay also
    // waits for the loop, and 3 lines up behind it.
    observable.listen(&context, [&](const int &v) { seen.push_back(v); });
    observable.setValue(3);
    EXPECT_TRUE(seen.empty());
    FakeClock::processEvents();
    EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

TEST(FakeClockTimers, SingleShotRestartAndPeriodic)
{
    FakeClock clock(1'000'000);
    EXPECT_EQ(Clock::nowMicroseconds(), 1'000'000);

    Timer debounce;
    debounce.setSingleShot(true);
    int debounced = 0;
    QObject::connect(&debounce, &Timer::timeout, [&] { ++debounced; });
    debounce.start(50ms);
    clock.advance(30ms);
    debounce.start(50ms); // restarting moves the due time
    // 79 ms have passed since the first start, well beyond its 50 ms, but the restart at 30 ms
    // moved the due time to 80 ms.
    clock.advance(49ms);
    EXPECT_EQ(debounced, 0);
    clock.advance(1ms);
    EXPECT_EQ(debounced, 1);
    EXPECT_FALSE(debounce.isActive());

    Timer periodic;
    std::vector<std::int64_t> firedAt;
    QObject::connect(&periodic, &Timer::timeout, [&] { firedAt.push_back(Clock::nowMicroseconds()); });
    const std::int64_t start = clock.nowMicroseconds();
    periodic.start(300s);
    clock.advance(1000s);
    // 1000 s hold three whole periods of 300 s. Each callback must see the clock at its own due
    // time, not at the end of the whole advance.
    EXPECT_EQ(firedAt, (std::vector<std::int64_t>{start + 300'000'000, start + 600'000'000, start + 900'000'000}));
    periodic.stop();
    clock.advance(1000s);
    EXPECT_EQ(firedAt.size(), 3u);
}

TEST(FakeClockTimers, SleepingCoroutineWakesWhenTheClockPassesIt)
{
    FakeClock clock;
    bool woke = false;
    // The flag is passed as a parameter and not captured: the lambda object is gone after this
    // statement, while parameters live on in the coroutine's frame. The task itself is kept in a
    // variable until the end of the test.
    auto sleeper = [](bool &woke) -> QCoro::Task<> {
        co_await Timer::sleep(24h);
        woke = true;
    }(woke);
    clock.advance(23h);
    EXPECT_FALSE(woke);
    clock.advance(1h);
    EXPECT_TRUE(woke);
}

TEST(RealTimers, FireWithoutFakeClock)
{
    // No FakeClock exists in this test, so no scheduler stands in for real timers, and the sleep
    // takes real time with 2 s as the limit.
    EXPECT_EQ(Timer::scheduler(), nullptr);
    test::awaitTask(Timer::sleep(5ms), 2s);
}

namespace {
// Takes the lock, notes its id and keeps the lock until release is true, looking again every
// millisecond. The guard is a local of the coroutine, so the lock is given up when the coroutine
// ends. The lock, list and flag are references and must outlive it.
QCoro::Task<> holdLock(AsyncLock &lock, std::vector<int> &order, int id, bool &release)
{
    const AsyncLock::Guard guard = co_await lock.lock();
    order.push_back(id);
    while (!release)
        co_await Timer::sleep(1ms);
}
} // namespace

TEST(AsyncLock, WaitersGetTheLockInArrivalOrder)
{
    AsyncLock lock;
    std::vector<int> order;
    bool release = false;
    auto first = holdLock(lock, order, 1, release);
    auto second = holdLock(lock, order, 2, release);
    auto third = holdLock(lock, order, 3, release);
    // The first call found the lock free and ran on to its sleep before returning. The other two
    // are suspended at lock(), so they have noted nothing yet.
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(lock.waiterCount(), 2u);
    release = true;
    ASSERT_TRUE(test::processEventsUntil([&] { return !lock.isLocked(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncLock, ReleasedLockCannotBeTakenOverBeforeTheNextWaiterRuns)
{
    AsyncLock lock;
    std::vector<int> order;
    // Held through a pointer so that the test can let go of the lock at a chosen moment.
    auto guard = std::make_unique<AsyncLock::Guard>(test::awaitTask([](AsyncLock &l) -> QCoro::Task<AsyncLock::Guard> {
        co_return co_await l.lock();
    }(lock)));
    // True from the start, so each holder notes its id and leaves without sleeping.
    bool release = true;
    auto waiter = holdLock(lock, order, 1, release);
    guard.reset(); // hands the lock to waiter 1, which resumes in a later turn
    // Comes between the release and the loop turn that resumes waiter 1. The lock must already
    // count as taken, or this call would overtake the waiter.
    auto latecomer = holdLock(lock, order, 2, release);
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::processEventsUntil([&] { return !lock.isLocked(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(AsyncLock, AHandedOverLockResumesTheNextWaiterAheadOfTheLoopsQueue)
{
    AsyncLock lock;
    std::vector<int> order;
    AsyncLock::Guard guard = test::awaitTask([](AsyncLock &l) -> QCoro::Task<AsyncLock::Guard> {
        co_return co_await l.lock();
    }(lock));
    bool release = false;
    auto first = holdLock(lock, order, 1, release);
    auto second = holdLock(lock, order, 2, release);
    // Queued on the loop before the hand-over: runs after the waiter took its turn.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { order.push_back(0); }, Qt::QueuedConnection);
    // Unlike destroying the guard, this resumes the next waiter inside the call. The waiter notes
    // its id and stops at its sleep, since release is still false.
    guard.handOver();
    EXPECT_EQ(order, std::vector<int>{1}); // inside the call, the others still waiting
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lock.waiterCount(), 1u);
    release = true;
    ASSERT_TRUE(test::processEventsUntil([&] { return !lock.isLocked(); }));
    // The queued 0 comes after 1, although it was posted first, and before 2, which had to wait
    // until the first holder let go.
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    guard.handOver(); // handed over already: nothing
    // Without a waiter the lock is free at once.
    AsyncLock::Guard alone = test::awaitTask([](AsyncLock &l) -> QCoro::Task<AsyncLock::Guard> {
        co_return co_await l.lock();
    }(lock));
    alone.handOver();
    EXPECT_FALSE(lock.isLocked());
}

// Notes the value together with the thread the coroutine resumed on. The hand-off is passed by
// value: copies share one state, so a value given through one copy reaches waiters on another.
QCoro::Task<> awaitHandoff(LoopHandoff<int> handoff, std::vector<std::pair<int, QThread *>> &seen)
{
    const int value = co_await handoff;
    seen.emplace_back(value, QThread::currentThread());
}

TEST(LoopHandoff, ValueFromAnotherThreadResumesEveryWaiterOnTheLoop)
{
    LoopHandoff<int> handoff;
    std::vector<std::pair<int, QThread *>> seen;
    auto first = awaitHandoff(handoff, seen);
    auto second = awaitHandoff(handoff, seen);
    // Joined at once, so both calls are over before the checks while this thread's loop has not
    // turned. That makes the empty list below certain and not a matter of timing.
    std::thread([handoff] {
        handoff.handOver(7);
        handoff.handOver(8); // ignored: the first value stays
    }).join();
    EXPECT_TRUE(seen.empty()); // resumed from the loop, never inside the handover
    ASSERT_TRUE(test::processEventsUntil([&] { return seen.size() == 2; }));
    // Two equal entries: both waiters get the 7, and both resume on the test's own thread.
    const std::vector<std::pair<int, QThread *>> expected(2, {7, QThread::currentThread()});
    EXPECT_EQ(seen, expected);
    // Awaited once it is there, it does not suspend.
    auto late = awaitHandoff(handoff, seen);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back().first, 7);
}

TEST(OffLoop, ResultsAndFailuresComeBackOnTheLoop)
{
    // startOffLoop() yields an outcome holding a value or an error, while runOffLoop() yields the
    // plain value and rethrows the failure to whoever awaits it.
    OffLoopOutcome<QThread *> ran = test::awaitTask([]() -> QCoro::Task<OffLoopOutcome<QThread *>> {
        co_return co_await startOffLoop([] { return QThread::currentThread(); });
    }());
    ASSERT_FALSE(ran.error);
    // The work reports the thread it ran on, which must not be the thread of the loop.
    EXPECT_NE(*ran.value, QThread::currentThread());
    const int doubled = test::awaitTask(runOffLoop([] { return 21 * 2; }));
    EXPECT_EQ(doubled, 42);
    EXPECT_THROW(test::awaitTask(runOffLoop([]() -> int { throw GeneralException("disk gone"); })), GeneralException);
}

TEST(StartDetached, LogsFailuresWithTheirPlace)
{
    LogCapture log;
    // The co_return after the throw is never reached but makes the lambda a coroutine. Without it
    // the exception would leave the call itself, before startDetached() got a task to watch.
    startDetached([]() -> QCoro::Task<> { throw GeneralException("at once"); co_return; }(), "Worker.start");
    // Fails only after a suspension, so the exception appears when no caller is left to catch it.
    // Its int result is dropped.
    startDetached([]() -> QCoro::Task<int> {
        co_await Timer::sleep(1ms);
        throw StateError("later");
    }(), "Worker.finish");
    ASSERT_TRUE(test::processEventsUntil([&] { return log.lines().size() == 2; }));
    EXPECT_EQ(log.lines()[0], "[Worker.start] Exception: at once");
    EXPECT_EQ(log.lines()[1], "[Worker.finish] Bad state: later");
}
