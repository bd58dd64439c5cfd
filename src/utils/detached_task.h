#pragma once

#include "models/exceptions/app_exception.h"
#include "utils/logger.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <string>

namespace korvena {

namespace detail {
void logDetachedFailure(const std::string &place, const std::exception_ptr &error) noexcept;
std::atomic<int> &detachedRunning() noexcept;

template<typename T>
QCoro::Task<> awaitDetached(QCoro::Task<T> task, std::string place)
{
    ++detachedRunning();
    try {
        co_await std::move(task);
    } catch (...) {
        logDetachedFailure(place, std::current_exception());
    }
    --detachedRunning();
}
} // namespace detail

// How many detached tasks have not ended yet; the test programs let them end before they exit.
[[nodiscard]] int runningDetachedTasks() noexcept;

// Lets work run on the event loop without anyone waiting for it. The task has already started
// (our tasks run eagerly up to their first suspension); whatever it throws, now or later, is
// caught and written to the diagnostic log as "[place] failure", place being "Class.method".
// Nothing ever escapes into Qt.
template<typename T>
void startDetached(QCoro::Task<T> task, std::string place)
{
    // Dropping the wrapper's task is fine: the coroutine keeps running and frees itself at the end.
    detail::awaitDetached(std::move(task), std::move(place));
}

} // namespace korvena
