#pragma once

#include "app/maintenance/maintenance_actions.h"

namespace korvena {

// The maintenance work as the program does it: the service restart coordinator and the
// registry's TaxCoreService.
class ProgramMaintenanceActions : public MaintenanceActions
{
public:
    QCoro::Task<> restartAllServices(std::function<void(const QString &)> onProgress) override;
    QCoro::Task<> notifyTaxCoreOnline() override;
    QCoro::Task<CommandBatchOutcome> processInitCommands(std::vector<Command> commands) override;
};

} // namespace korvena
