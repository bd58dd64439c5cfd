/*
 * Fills the service registry and wires the callbacks through which lower layers reach services
 * above them. setupServiceLocator stores how services are made; the objects appear at the first
 * lookup, and the callbacks look services up when they run, so after a restart they reach the new
 * ones. startLogHousekeeping then makes the two asynchronous log services, so it has to follow the
 * setup. resetServiceLocator disposes by serviceDisposalOrder and empties the registry, after
 * which the setup can run again.
 */
#include "services/registry/service_setup.h"

#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "server/background_service.h"
#include "server/sdc_server.h"
#include "services/card/card_reader_service.h"
#include "services/card/secure_element_service.h"
#include "services/card_lifecycle.h"
#include "services/taxcore/env_service.h"
#include "services/initializer.h"
#include "services/taxcore/invoice_service.h"
#include "services/system/log_to_error_log.h"
#include "services/mrc_service.h"
#include "services/notification/notification_service.h"
#include "services/progress_service.h"
#include "services/registry/service_locator.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "services/time_service.h"
#include "services/system/connectivity_service.h"
#include "services/system/error_log_service.h"
#include "services/system/file_service.h"
#include "services/system/log_rotation_service.h"
#include "services/system/secure_storage_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/protected_store.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace korvena {

const std::vector<QString> &serviceDisposalOrder()
{
    // The names have to match the registered ones exactly: reset finds services by name and
    // silently passes over a name it does not find. The first nine run the registration order
    // backwards, from 17 down to 9; the other eight follow an order of their own, with SdcServer,
    // number 4, last.
    static const std::vector<QString> order{
        u"Initializer"_s,       u"OutboxSyncService"_s,   u"InvoiceService"_s,   u"TaxCoreService"_s,
        u"SecureElementService"_s, u"CardReaderService"_s, u"EnvService"_s,      u"ErrorLogService"_s,
        u"LogRotationService"_s, u"FileService"_s,         u"ConnectivityService"_s, u"SecureStorageService"_s,
        u"ProgressService"_s,   u"TimeService"_s,         u"NotificationService"_s, u"MrcService"_s,
        u"SdcServer"_s,
    };
    return order;
}

void setupServiceLocator()
{
    // What the layers below ask of those above them, found here at each use.
    AppStateManager::instance().setProgressTrackerLookup([]() -> std::shared_ptr<ProgressTracker> {
        // While the registry is empty during a restart, get() would throw here; the caller gets a
        // null tracker instead.
        if (!serviceLocator().isRegistered<ProgressService>())
            return nullptr;
        return serviceLocator().get<ProgressService>();
    });
    Initializer::setLocalServer({.start = [] { return BackgroundService::run(); },
                                 .isRunning = [] { return SdcServer::instance().server() != nullptr; }});

    ServiceLocator &locator = serviceLocator();
    // FileService is registered first and stands for the whole set. While it is there, another
    // call renews just the two hooks above and leaves the registrations, the damage report and the
    // environment source below untouched.
    if (locator.isRegistered<FileService>())
        return;

    // The order is fixed; services of later areas take their place in it:
    //  1 FileService, 2 ConnectivityService, 3 SecureStorageService, 4 SdcServer, 5 ProgressService,
    //  6 TimeService, 7 NotificationService, 8 MrcService, 9 LogRotationService, 10 ErrorLogService,
    // 11 EnvService, 12 CardReaderService, 13 SecureElementService, 14 TaxCoreService,
    // 15 InvoiceService, 16 OutboxSyncService, 17 Initializer.
    locator.registerLazySingleton<FileService>(u"FileService"_s, [] { return std::make_shared<FileService>(); });
    locator.registerLazySingleton<ConnectivityService>(
        u"ConnectivityService"_s, [] { return unownedService(ConnectivityService::instance()); });
    // As a factory this gives a new object at each lookup. The disposal walk makes one too, before
    // it finds that there is no dispose step.
    locator.registerFactory<SecureStorageService>(u"SecureStorageService"_s,
                                                  [] { return std::make_shared<SecureStorageService>(); });
    // The server outlives every restart: the registry only hands out the one instance.
    locator.registerLazySingleton<SdcServer>(u"SdcServer"_s, [] { return unownedService(SdcServer::instance()); });
    locator.registerLazySingleton<ProgressService>(
        u"ProgressService"_s, [] { return std::make_shared<ProgressService>(); },
        [](ProgressService &service) -> QCoro::Task<> {
            // dispose() is synchronous here; the co_return after it turns the lambda into a
            // coroutine, because the Dispose type has to return a task.
            service.dispose();
            co_return;
        });
    locator.registerLazySingleton<TimeService>(
        u"TimeService"_s, [] { return std::make_shared<TimeService>(); },
        [](TimeService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    locator.registerLazySingleton<NotificationService>(
        u"NotificationService"_s, [] { return std::make_shared<NotificationService>(); },
        [](NotificationService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    ProtectedStore::setDamageReport([](std::string message) {
        if (QCoreApplication::instance() == nullptr)
            return;
        // The queued call runs on the application object's thread, where the registry may be used,
        // whichever thread reports the damage. The lambda is mutable so that the message can be
        // moved out of it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [message = std::move(message)]() mutable {
                startDetached(logToErrorLog("STORAGE_ERROR", std::move(message), {}), "ProtectedStore.reportDamage");
            },
            Qt::QueuedConnection);
    });
    // The empty dispose step keeps the walk from logging this service as skipped.
    locator.registerLazySingleton<MrcService>(
        u"MrcService"_s, [] { return std::make_shared<MrcService>(); },
        [](MrcService &) -> QCoro::Task<> { co_return; });
    // The object reaches the registry after initialize() has finished. Until then get() throws,
    // and a failure on the way leaves the service unmade, so the next getAsync() starts over.
    locator.registerLazySingletonAsync<LogRotationService>(
        u"LogRotationService"_s,
        []() -> QCoro::Task<std::shared_ptr<LogRotationService>> {
            const QString documents = co_await serviceLocator().get<FileService>()->getAppDocumentsPath();
            auto service = std::make_shared<LogRotationService>(documents);
            co_await service->initialize();
            co_return service;
        },
        [](LogRotationService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    locator.registerLazySingletonAsync<ErrorLogService>(
        u"ErrorLogService"_s,
        []() -> QCoro::Task<std::shared_ptr<ErrorLogService>> {
            // Both lookups make their service if nothing has asked for it before.
            auto service = std::make_shared<ErrorLogService>(serviceLocator().get<FileService>(),
                                                             serviceLocator().get<ConnectivityService>());
            co_await service->initialize();
            co_return service;
        },
        [](ErrorLogService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    // There is no dispose step; the restart calls this service's reset() before the disposal walk
    // instead.
    locator.registerLazySingleton<EnvService>(u"EnvService"_s, [] { return std::make_shared<EnvService>(); });
    locator.registerLazySingleton<CardReaderService>(
        u"CardReaderService"_s, [] { return std::make_shared<CardReaderService>(std::make_shared<CardLifecycle>()); },
        [](CardReaderService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    locator.registerLazySingleton<SecureElementService>(
        u"SecureElementService"_s,
        [] {
            // The callback finds EnvService when it is called, so it holds no pointer to one that
            // a restart has replaced. An element that arrives while there is no environment is not
            // passed on.
            return std::make_shared<SecureElementService>([](const SecureElement &element) {
                const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
                if (env->hasEnvironment())
                    env->setSecureElement(element);
            });
        },
        [](SecureElementService &service) -> QCoro::Task<> {
            service.dispose();
            co_return;
        });
    locator.registerLazySingleton<TaxCoreService>(
        u"TaxCoreService"_s,
        [] {
            // The synchronisation fetches a token when none is configured, then delivers what waits.
            return std::make_shared<TaxCoreService>(PlatformHttpClient::instance(), [] {
                // If the callback runs while the registry is empty, get() would throw; with this
                // check it does nothing.
                if (serviceLocator().isRegistered<OutboxSyncService>())
                    startDetached(serviceLocator().get<OutboxSyncService>()->syncNow(), "OutboxSyncService.syncNow");
            });
        },
        [](TaxCoreService &service) -> QCoro::Task<> { co_await service.dispose(); });
    // The process-wide object is disposed but not destroyed, so after a restart the same one is
    // handed out again.
    locator.registerLazySingleton<InvoiceService>(
        u"InvoiceService"_s, [] { return unownedService(InvoiceService::instance()); },
        [](InvoiceService &service) -> QCoro::Task<> { co_await service.dispose(); });
    // The dispose step awaits the service's own task, so the walk does not reach the next name
    // until that has finished.
    locator.registerLazySingleton<OutboxSyncService>(
        u"OutboxSyncService"_s, [] { return std::make_shared<OutboxSyncService>(); },
        [](OutboxSyncService &service) -> QCoro::Task<> { co_await service.dispose(); });
    locator.registerLazySingleton<Initializer>(
        u"Initializer"_s, [] { return std::make_shared<Initializer>(); },
        [](Initializer &service) -> QCoro::Task<> { co_await service.shutdown(); });

    // Error-log entries carry the current card's UID; the export names the environment of an
    // initialised card.
    ErrorLogService::setEnvironmentSource([]() -> ErrorLogService::EnvironmentContext {
        ErrorLogService::EnvironmentContext context;
        try {
            if (!serviceLocator().isRegistered<EnvService>())
                return context;
            const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
            if (!env->hasEnvironment())
                return context;
            // Set before the certificate is read: if envId() throws, the context still carries the
            // UID.
            context.seUid = env->currentEnv().uid;
            if (env->isEnvInitialized())
                context.environmentId = env->currentEnv().secureElement.certData.envId();
        } catch (const std::exception &) {
            // A certificate without environment id leaves it out.
        }
        return context;
    });
}

namespace {

QCoro::Task<> openLogs()
{
    // The error log's opening never fails; the lifecycle log's may, and is told.
    (void)co_await serviceLocator().getAsync<ErrorLogService>();
    try {
        (void)co_await serviceLocator().getAsync<LogRotationService>();
    } catch (...) {
        Logger::warning("[ServiceSetup] the lifecycle log not opened: " + exceptionText(std::current_exception()));
    }
}

} // namespace

// The caller goes on while the logs open, so a plain get() of either service right after this may
// still throw a StateError.
void startLogHousekeeping()
{
    startDetached(openLogs(), "ServiceSetup.openLogs");
}

QCoro::Task<> resetServiceLocator()
{
    // The list is static, which suits reset: it keeps a reference to the list across its awaits.
    co_await serviceLocator().reset(serviceDisposalOrder());
}

} // namespace korvena
