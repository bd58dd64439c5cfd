/*
 * Tears the service registry down and rebuilds it while the caller waits with a time limit.
 * restartAllServices starts runRestart detached; that runs restartPhases, stores an exception in
 * the shared RestartRun and emits settled, which wakes the caller. The limit timer fires the same
 * signal, so isDone tells the two endings apart. restartRunning stays set until the restart itself
 * ends, even when the caller has timed out.
 */
#include "services/registry/service_restart_coordinator.h"

#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "services/card/card_reader_service.h"
#include "services/card/secure_element_service.h"
#include "services/taxcore/env_service.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_registry_events.h"
#include "services/registry/service_setup.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/timer.h"

#include <QCoro/QCoroSignal>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

bool restartRunning = false;

// What the waiting caller and the running restart share; the restart outlives a timed-out caller.
class RestartRun : public QObject
{
    Q_OBJECT
public:
    bool isDone = false;
    bool isCallerWaiting = true;
    std::exception_ptr error;
    ServiceRestartCoordinator::TextHandler onProgress;

    void progress(const QString &text)
    {
        // After a timeout the caller's handler may refer to objects that are gone, so later
        // progress texts are dropped.
        if (isCallerWaiting && onProgress)
            onProgress(text);
    }

Q_SIGNALS:
    void settled();
};

QCoro::Task<> restartPhases(std::shared_ptr<RestartRun> run)
{
    ServiceLocator &locator = serviceLocator();

    run->progress(u"Preparing for service restart..."_s);
    if (locator.isRegistered<CardReaderService>()) {
        const std::shared_ptr<CardReaderService> cardReader = locator.get<CardReaderService>();
        if (cardReader->isStarted())
            cardReader->stop();
    }

    run->progress(u"Shutting down services..."_s);
    Logger::info("Disposing services in reverse dependency order...");

    run->progress(u"Clearing application state..."_s);
    // One try covers the three steps, so a throw from the first skips the other two; the disposal
    // below runs either way.
    try {
        if (locator.isRegistered<EnvService>())
            locator.get<EnvService>()->reset();
        if (locator.isRegistered<SecureElementService>())
            locator.get<SecureElementService>()->dispose();
        if (locator.isRegistered<NotificationService>())
            locator.get<NotificationService>()->clearAll();
    } catch (...) {
        Logger::warning("Error clearing service state: " + exceptionText(std::current_exception()));
    }
    // This has to come before setupServiceLocator, which returns early while FileService is
    // registered and would leave the old services in place.
    co_await resetServiceLocator();

    run->progress(u"Reinitializing services..."_s);
    setupServiceLocator();
    startLogHousekeeping();
    // Emitted once the registry is filled, so listeners that look their services up again find the
    // new registrations.
    Q_EMIT ServiceRegistryEvents::instance().rebuilt();

    run->progress(u"Restoring essential state..."_s);
    try {
        AppStateManager::instance().reinitializeProgressListener();
    } catch (...) {
        Logger::warning("Failed to reinitialize the progress listener: " + exceptionText(std::current_exception()));
    }
    // A card reader that does not start is logged but does not fail the restart; the caller still
    // sees success.
    try {
        const std::shared_ptr<CardReaderService> cardReader = serviceLocator().get<CardReaderService>();
        co_await cardReader->initialize();
        co_await cardReader->start();
        co_await Timer::sleep(ServiceRestartCoordinator::cardReaderSettleDelay);
    } catch (...) {
        Logger::warning("Failed to restart CardReaderService: " + exceptionText(std::current_exception()));
    }

    run->progress(u"Service restart completed successfully"_s);
}

QCoro::Task<> runRestart(std::shared_ptr<RestartRun> run)
{
    try {
        co_await restartPhases(run);
    } catch (...) {
        run->error = std::current_exception();
    }
    // Both flags change before the signal, since a woken caller reads isDone at once and may ask
    // for another restart.
    run->isDone = true;
    restartRunning = false;
    Q_EMIT run->settled();
}

} // namespace

bool ServiceRestartCoordinator::isRestarting()
{
    return restartRunning;
}

QCoro::Task<> ServiceRestartCoordinator::restartAllServices(TextHandler onError, TextHandler onProgress)
{
    std::exception_ptr failure;
    if (restartRunning) {
        failure = std::make_exception_ptr(GeneralException("Service restart already in progress"));
    } else {
        restartRunning = true;
        auto run = std::make_shared<RestartRun>();
        run->onProgress = std::move(onProgress);
        Timer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &Timer::timeout, run.get(), &RestartRun::settled);
        limit.start(timeout);
        startDetached(runRestart(run), "ServiceRestartCoordinator.restartAllServices");
        // QCoro tasks start running at once, so a restart that failed before its first suspension
        // has already emitted settled. Waiting for the signal now would last until the time limit.
        if (!run->isDone)
            co_await qCoro(run.get(), &RestartRun::settled);
        run->isCallerWaiting = false;
        if (!run->isDone)
            failure = std::make_exception_ptr(GeneralException("Service restart timeout"));
        else
            failure = run->error;
    }
    if (failure) {
        if (onError)
            onError(u"Failed to restart services: "_s + QString::fromStdString(exceptionText(failure)));
        std::rethrow_exception(failure);
    }
}

} // namespace korvena

#include "service_restart_coordinator.moc"
