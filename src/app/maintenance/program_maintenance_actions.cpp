/*
 * Passes maintenance work on to the services that do it: a restart goes to the static
 * ServiceRestartCoordinator, while the TaxCore calls look up TaxCoreService in the registry each
 * time, so no service is kept between calls.
 */
#include "app/maintenance/program_maintenance_actions.h"

#include "services/registry/service_locator.h"
#include "services/registry/service_restart_coordinator.h"
#include "services/taxcore/taxcore_service.h"
#include "utils/logger.h"

namespace korvena {

QCoro::Task<> ProgramMaintenanceActions::restartAllServices(std::function<void(const QString &)> onProgress)
{
    // Error texts given to this handler are logged, not passed to onProgress.
    ServiceRestartCoordinator::TextHandler onError = [](const QString &error) {
        Logger::error("[MyAppBar._performRestart] " + error.toStdString());
    };
    ServiceRestartCoordinator::TextHandler progress = std::move(onProgress);
    co_await ServiceRestartCoordinator::restartAllServices(onError, progress);
}

QCoro::Task<> ProgramMaintenanceActions::notifyTaxCoreOnline()
{
    const std::shared_ptr<TaxCoreService> taxCore = serviceLocator().get<TaxCoreService>();
    co_await taxCore->notifyTaxCoreOnline();
}

QCoro::Task<CommandBatchOutcome> ProgramMaintenanceActions::processInitCommands(std::vector<Command> commands)
{
    // The local shared_ptr lives in the coroutine frame and keeps the service alive until the
    // awaited call ends.
    const std::shared_ptr<TaxCoreService> taxCore = serviceLocator().get<TaxCoreService>();
    co_return co_await taxCore->runInitCommands(std::move(commands));
}

} // namespace korvena
