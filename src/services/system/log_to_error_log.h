#pragma once

#include "services/system/error_log_service.h"

#include <QCoro/QCoroTask>

#include <string>

namespace korvena {

// The one way any service or screen writes to the error log: one entry when the log is available
// (registered and made); never fails.
QCoro::Task<> logToErrorLog(std::string category, std::string message, ErrorLogDetails details);

} // namespace korvena
