#pragma once

#include <QCoroTask>
#include <QString>

namespace korvena {

// A new request id: 32 characters of A-Z and 0-9, each from one secure random byte.
[[nodiscard]] QCoro::Task<QString> generateRequestId();

} // namespace korvena
