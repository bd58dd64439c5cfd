/*
 * Forwards the home tab's requests to the services and turns their streams into Qt signals.
 * Registry services are fetched through lookUp() when needed and not stored, while connectivity
 * goes through its one process-wide instance. The outbox synchronisation is the exception among
 * the streams: its subscription is tied to a service that a restart replaces, so it is renewed
 * whenever the registry is rebuilt.
 */
#include "app/home_services.h"

#include "models/exceptions/app_exception.h"
#include "server/sdc_server.h"
#include "services/card/card_reader_service.h"
#include "services/taxcore/env_service.h"
#include "services/initializer.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_registry_events.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/time_service.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/settings.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// The caller shares ownership, so the service lives at least as long as the returned pointer, even
// if the registry drops it.
template<typename T>
std::shared_ptr<T> lookUp()
{
    return serviceLocator().get<T>();
}

// setCurrent() changes this pointer without deleting the object it pointed to.
HomeServices *currentServices = nullptr;

} // namespace

HomeServices &HomeServices::current()
{
    // The registry implementation is made at first use, and again at the first call after
    // setCurrent(nullptr).
    if (!currentServices)
        currentServices = new RegistryHomeServices(); // lives as long as the process
    return *currentServices;
}

void HomeServices::setCurrent(HomeServices *services)
{
    currentServices = services;
}

RegistryHomeServices::RegistryHomeServices(QObject *parent) : HomeServices(parent)
{
    // The connectivity service is one per process and survives a restart, so holding its streams is safe.
    ConnectivityService &connectivity = ConnectivityService::instance();
    m_links = connectivity.onConnectivityChanged().listen(this, [this](const ConnectionKinds &kinds) {
        Q_EMIT linksChanged(kinds);
    });
    m_debugMode = connectivity.onDebugModeChanged().listen(this, [this](bool) { Q_EMIT debugModeChanged(); });
    // The outbox synchronisation is made anew by a restart: listen to the new one then.
    listenToOutboxSync();
    connect(&ServiceRegistryEvents::instance(), &ServiceRegistryEvents::rebuilt, this, [this] {
        listenToOutboxSync();
        // The new service may be in another state than the old one, so listeners are told to read
        // it again.
        Q_EMIT auditRunningStateChanged();
    });
}

// readerName is taken by value because the coroutine can outlive the caller's string; a reference
// could dangle after a suspension.
QCoro::Task<> RegistryHomeServices::selectReader(QString readerName)
{
    // The temporary shared_ptr lives in the coroutine frame until the awaited call is done, so a
    // restart meanwhile cannot destroy the reader service under it.
    co_await lookUp<CardReaderService>()->selectReader(std::move(readerName));
}

// Being a coroutine, this hands an exception from the lookup to whoever awaits the task; plain
// methods such as lastSyncSuccessCount() throw straight from the call.
QCoro::Task<QStringList> RegistryHomeServices::getReaders()
{
    co_return co_await lookUp<CardReaderService>()->getReaders();
}

QCoro::Task<std::optional<int>> RegistryHomeServices::getPinAttemptsRemaining()
{
    co_return co_await lookUp<SecureElementService>()->getPinAttemptsRemaining();
}

QCoro::Task<PinVerificationResult> RegistryHomeServices::verifyPinWithResult(QString pin)
{
    co_return co_await lookUp<SecureElementService>()->verifyPinWithResult(std::move(pin));
}

QCoro::Task<ResponseCode> RegistryHomeServices::initialize(QString pin)
{
    co_return co_await lookUp<Initializer>()->initialize(std::move(pin));
}

QString RegistryHomeServices::readEnvParameters()
{
    return QString::fromStdString(lookUp<EnvService>()->readEnvParameters().toString());
}

TaxRatesText RegistryHomeServices::activeTaxRates()
{
    const std::shared_ptr<EnvService> env = lookUp<EnvService>();
    // The group is optional; its absence becomes an exception, as the returned texts have no form
    // for "none".
    const std::optional<TaxRateGroup> group = env->currentEnv().taxConfig.getActiveTaxRateGroup();
    if (!group)
        throw GeneralException("No tax rates in force");
    return {QString::fromStdString(group->displayAllRates()), QString::fromStdString(formatDisplayDate(group->validFrom))};
}

QCoro::Task<int> RegistryHomeServices::getOutboxCount()
{
    co_return co_await lookUp<EnvService>()->getOutboxCount();
}

ConnectionKinds RegistryHomeServices::currentLinks()
{
    return ConnectivityService::platformConnectionKinds();
}

QCoro::Task<bool> RegistryHomeServices::hasInternetConnection()
{
    co_return co_await ConnectivityService::instance().hasInternetConnection();
}

QCoro::Task<bool> RegistryHomeServices::hasLocalNetworkConnection()
{
    co_return co_await ConnectivityService::instance().hasLocalNetworkConnection();
}

QCoro::Task<QString> RegistryHomeServices::getLocalIpAddress()
{
    co_return co_await SdcServer::getLocalIpAddress();
}

QCoro::Task<QString> RegistryHomeServices::getServerUrl()
{
    co_return co_await lookUp<SdcServer>()->getServerUrl();
}

int RegistryHomeServices::serverPort()
{
    // Zero is taken as not listening, and the configured port is given instead: port() 0 with a
    // setting of 8080 returns 8080.
    const quint16 listening = lookUp<SdcServer>()->port();
    return listening != 0 ? listening : Settings::port();
}

std::shared_ptr<TimeService> RegistryHomeServices::timeService()
{
    // Checked first so that an absent service gives null without a call to get().
    if (!serviceLocator().isRegistered<TimeService>())
        return nullptr;
    return lookUp<TimeService>();
}

void RegistryHomeServices::listenToOutboxSync()
{
    // The old subscription goes first: if no new service is registered or listening fails, nothing
    // stays tied to the former one.
    m_runningState.cancel();
    if (!serviceLocator().isRegistered<OutboxSyncService>())
        return;
    // This runs in the constructor and in the rebuilt handler, where an exception would abort the
    // construction or escape from a slot.
    try {
        m_runningState = lookUp<OutboxSyncService>()->onRunningStateChanged().listen(
            this, [this](bool) { Q_EMIT auditRunningStateChanged(); });
    } catch (...) {
        Logger::warning("AuditServiceIndicator.listen: " + exceptionText(std::current_exception()));
    }
}

QCoro::Task<bool> RegistryHomeServices::hasValidToken()
{
    co_return co_await lookUp<OutboxSyncService>()->hasValidToken();
}

int RegistryHomeServices::lastSyncSuccessCount()
{
    return lookUp<OutboxSyncService>()->lastSyncSuccessCount();
}

int RegistryHomeServices::lastSyncFailureCount()
{
    return lookUp<OutboxSyncService>()->lastSyncFailureCount();
}

} // namespace korvena
