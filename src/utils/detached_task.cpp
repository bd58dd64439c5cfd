#include "utils/detached_task.h"

namespace korvena::detail {

void logDetachedFailure(const std::string &place, const std::exception_ptr &error) noexcept
{
    try {
        Logger::error("[" + place + "] " + exceptionText(error));
    } catch (...) {
        // Logging must not be the thing that brings the loop down.
    }
}

} // namespace korvena::detail
