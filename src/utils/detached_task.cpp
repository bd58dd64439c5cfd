/*
 * Holds what all detached coroutines share outside the header's templates: one process-wide atomic
 * count of running tasks and the logging of their failures.
 */
#include "utils/detached_task.h"

#include "utils/error_handler.h"

namespace korvena {

namespace detail {

void logDetachedFailure(const std::string &place, const std::exception_ptr &error) noexcept
{
    ErrorHandler::logError(error, place);
}

std::atomic<int> &detachedRunning() noexcept
{
    static std::atomic<int> running{0};
    return running;
}

} // namespace detail

int runningDetachedTasks() noexcept
{
    return detail::detachedRunning().load();
}

} // namespace korvena
