/*
 * Finds the error log in the service registry, waits until it is made and passes the entry on.
 * When none is registered the entry is dropped silently; a failed lookup or write ends as a
 * warning in the diagnostic log.
 */
#include "services/system/log_to_error_log.h"

#include "models/exceptions/app_exception.h"
#include "services/registry/service_locator.h"
#include "utils/logger.h"

#include <memory>

namespace korvena {

QCoro::Task<> logToErrorLog(std::string category, std::string message, ErrorLogDetails details)
{
    if (!serviceLocator().isRegistered<ErrorLogService>())
        co_return;
    try {
        const std::shared_ptr<ErrorLogService> errorLog = co_await serviceLocator().getAsync<ErrorLogService>();
        co_await errorLog->logError(std::move(category), std::move(message), std::move(details));
    } catch (...) {
        Logger::warning("Error log not available: " + exceptionText(std::current_exception()));
    }
}

} // namespace korvena
