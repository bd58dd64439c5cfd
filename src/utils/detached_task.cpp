#include "utils/detached_task.h"

#include "utils/error_handler.h"

namespace korvena::detail {

void logDetachedFailure(const std::string &place, const std::exception_ptr &error) noexcept
{
    ErrorHandler::logError(error, place);
}

} // namespace korvena::detail
