#pragma once

#include "utils/detached_task.h"
#include "utils/off_loop.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvena::test {

// Runs the event loop until `done` holds or the time-out passes; false on time-out.
inline bool processEventsUntil(const std::function<bool()> &done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(timeout);
    // The time-limited processEvents ignores WaitForMoreEvents and spins a core; instead wait for
    // events, with a tick that wakes the wait so `done` and the deadline are looked at often.
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Before a test program exits under the leak checker: lets background work that is still under way
// (a time measurement waiting for its answer, a dialog flow ending) finish, so that its coroutine
// frames are freed rather than reported. Does nothing in other builds.
// The worker threads of the pools end too: OpenSSL frees a thread's own random generator when the
// thread ends, but not after its clean-up at exit has run, which the global pool's threads would
// otherwise outlive now and then.
inline void letDetachedTasksEnd()
{
#ifdef __SANITIZE_ADDRESS__
    processEventsUntil([] { return runningDetachedTasks() == 0; }, std::chrono::seconds(10));
    QThreadPool::globalInstance()->waitForDone(10000);
    backgroundPool()->waitForDone(10000);
#endif
}

namespace detail {
template<typename T>
struct Outcome
{
    std::optional<T> result;
    std::exception_ptr error;
    bool finished = false;
};
struct VoidOutcome
{
    std::exception_ptr error;
    bool finished = false;
};

// The outcome is shared so that a task still running after a time-out writes into live memory.
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        outcome->result.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::shared_ptr<VoidOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
}
} // namespace detail

// Waits in the event loop for a task; rethrows its failure; a time-out throws std::runtime_error.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::capture(std::move(task), outcome);
    if (!processEventsUntil([&] { return outcome->finished; }, timeout))
        throw std::runtime_error("task timed out");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(*outcome->result);
}

inline void awaitTask(QCoro::Task<> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto outcome = std::make_shared<detail::VoidOutcome>();
    detail::capture(std::move(task), outcome);
    if (!processEventsUntil([&] { return outcome->finished; }, timeout))
        throw std::runtime_error("task timed out");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

} // namespace korvena::test
