#pragma once

#include "models/command.h"
#include "models/command_batch_outcome.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <vector>

namespace korvena {

// The maintenance work that other parts of the program own: the service restart, the online
// notification and the back-end command batch.
class MaintenanceActions
{
public:
    virtual ~MaintenanceActions() = default;

    // ServiceRestartCoordinator.restartAllServices: progress texts as they come.
    [[nodiscard]] virtual QCoro::Task<> restartAllServices(std::function<void(const QString &)> onProgress) = 0;
    // TaxCoreService.notifyTaxCoreOnline: the commands in its reply are run inside it.
    [[nodiscard]] virtual QCoro::Task<> notifyTaxCoreOnline() = 0;
    // TaxCoreService.processInitCommands with each command's status.
    [[nodiscard]] virtual QCoro::Task<CommandBatchOutcome> processInitCommands(std::vector<Command> commands) = 0;
};

} // namespace korvena
