#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <vector>

namespace korvena {

// Registers every service in the fixed order; does nothing when FileService is registered already.
void setupServiceLocator();

// Disposes the registered services in the fixed disposal order and empties the registry.
[[nodiscard]] QCoro::Task<> resetServiceLocator();
// Opens the error log and the lifecycle log in the background, which cleans them up (old days,
// the total bound) and arms their daily clean-up: at every start, not at the first entry.
void startLogHousekeeping();

// The fixed disposal order, by registered name.
[[nodiscard]] const std::vector<QString> &serviceDisposalOrder();

} // namespace korvena
