/*
 * Delivers the packages waiting in the current card's outbox to the back end and reports the till
 * as online, each on its own timer. startPeriodicSync arms both timers and listens for the
 * network's return, which triggers an extra pass. Each pass and each report first goes through
 * ensureTokenReady, which renews the token when needed. performSync allows one pass at a time,
 * syncOnce reads the packages in small groups, and deliver files each one by the reply. Coroutines
 * may outlive the object, so they hold a shared m_alive flag and test it before touching members
 * after an await.
 */
#include "services/taxcore/outbox_sync_service.h"

#include "services/card/secure_element_service.h"
#include "services/store/card_folder.h"
#include "services/store/delivered_ledger.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/store/outbox_reader.h"
#include "services/registry/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "services/taxcore/taxcore_service.h"
#include "utils/detached_task.h"
#include "utils/clock.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QFileInfo>

namespace korvena {

namespace {

// Invoice numbers being delivered right now, shared by the whole process so that other delivery
// paths can see them. The set has no lock, so its users must stay on one thread.
std::set<std::string> &deliveries()
{
    static std::set<std::string> numbers;
    return numbers;
}

// Only these three kinds count as online; a set holding any other kind alone is treated as
// offline.
bool isOnline(const ConnectionKinds &kinds)
{
    return kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::mobile)
        || kinds.contains(ConnectionKind::ethernet);
}

std::shared_ptr<TaxCoreService> taxCore()
{
    return serviceLocator().get<TaxCoreService>();
}

// Looks the token up by the card that is current now, so a token stored for another card is not
// returned. None without a card.
QCoro::Task<std::optional<AuthToken>> storedToken()
{
    const std::optional<TokenOwner> owner = TaxCoreService::currentCard();
    if (!owner)
        co_return std::nullopt;
    co_return co_await serviceLocator().get<SecureStorageService>()->getToken(*owner);
}

} // namespace

// True only for the caller that put the number in; that caller must call endDelivery on every
// path, or the package can't be sent again while the program runs.
bool OutboxSyncService::beginDelivery(const std::string &invoiceNumber)
{
    return deliveries().insert(invoiceNumber).second;
}

void OutboxSyncService::endDelivery(const std::string &invoiceNumber)
{
    deliveries().erase(invoiceNumber);
}

bool OutboxSyncService::isDeliveryUnderWay(const std::string &invoiceNumber)
{
    return deliveries().contains(invoiceNumber);
}

OutboxSyncService::OutboxSyncService() = default;

// Suspended coroutines keep their own copy of the flag's pointer, so they can still read false
// from it after the object is gone.
OutboxSyncService::~OutboxSyncService()
{
    *m_alive = false;
    m_connectivity.cancel();
}

QCoro::Task<> OutboxSyncService::startPeriodicSync()
{
    // m_isStarting covers the awaits below, during which m_isRunning is still false; without it a
    // second call would arm a second set of timers.
    if (m_isRunning || m_isStarting) {
        Logger::warning("[OutboxSyncService.startPeriodicSync] already running");
        co_return;
    }
    m_isStarting = true;
    m_failedRenewals = 0;
    m_nextRenewalAt.reset();
    const std::shared_ptr<bool> alive = m_alive;
    try {
        (void)co_await loadLastSyncTime();
        ConnectivityService &connectivity = *serviceLocator().get<ConnectivityService>();
        const bool online = co_await connectivity.hasInternetConnection();
        // The object may have been destroyed during the await, so nothing of it is touched from
        // here on.
        if (!*alive)
            co_return;
        // Set before listening, so the first change reported is compared with the real state and
        // does not pass for a return of the network.
        m_wasOnline = online;
        m_connectivity = connectivity.onConnectivityChanged().listen(
            this, [this](const ConnectionKinds &kinds) { onConnectivityChanged(kinds); });

        // The timer first fires after a full interval, so the first pass is started by hand.
        startDetached(performSync(), "OutboxSyncService._performSync");
        m_syncTimer = std::make_unique<Timer>();
        connect(m_syncTimer.get(), &Timer::timeout, this,
                [this] { startDetached(performSync(), "OutboxSyncService._performSync"); });
        m_syncTimer->start(syncInterval);

        startDetached(notifyOnlineStatus(), "OutboxSyncService._notifyOnlineStatus");
        m_notifyTimer = std::make_unique<Timer>();
        connect(m_notifyTimer.get(), &Timer::timeout, this,
                [this] { startDetached(notifyOnlineStatus(), "OutboxSyncService._notifyOnlineStatus"); });
        // The interval is read once here; a changed setting takes effect at the next start.
        m_notifyTimer->start(Settings::onlineNotifyInterval());
    } catch (...) {
        // Cleared so that a later call can try again; the caller still gets the exception.
        if (*alive)
            m_isStarting = false;
        throw;
    }
    m_isStarting = false;
    m_isRunning = true;
    m_runningState.add(true);
    Q_EMIT runningChanged(true);
}

// Ends the timers and the network listener only. A pass already under way runs to its end.
void OutboxSyncService::stopPeriodicSync()
{
    if (!m_isRunning) {
        Logger::warning("[OutboxSyncService.stopPeriodicSync] not running");
        return;
    }
    m_connectivity.cancel();
    m_syncTimer.reset();
    m_notifyTimer.reset();
    m_isRunning = false;
    m_runningState.add(false);
    Q_EMIT runningChanged(false);
}

QCoro::Task<> OutboxSyncService::syncNow()
{
    co_await performSync();
}

// The stop comes first because it still reports false through m_runningState, which is closed
// right after.
QCoro::Task<> OutboxSyncService::dispose()
{
    if (m_isRunning)
        stopPeriodicSync();
    m_runningState.close();
    co_return;
}

// False for a missing token and for one that cannot be read, as well as for an expired one.
QCoro::Task<bool> OutboxSyncService::hasValidToken()
{
    try {
        const std::optional<AuthToken> token = co_await storedToken();
        co_return token && !token->isTokenExpired();
    } catch (...) {
        co_return false;
    }
}

// Not the opposite of hasValidToken: without a stored token, or when reading it fails, both give
// false.
QCoro::Task<bool> OutboxSyncService::isTokenExpired()
{
    try {
        const std::optional<AuthToken> token = co_await storedToken();
        co_return token && token->isTokenExpired();
    } catch (...) {
        co_return false;
    }
}

// The signal is sent only when the stored time differs from the one held. The caller gets the
// stored value even if the object is gone by then.
QCoro::Task<std::optional<DateTime>> OutboxSyncService::loadLastSyncTime()
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::optional<DateTime> stored = co_await serviceLocator().get<SecureStorageService>()->getLastSyncTime();
    if (*alive && stored != m_lastSyncTime) {
        m_lastSyncTime = stored;
        Q_EMIT lastSyncTimeChanged();
    }
    co_return stored;
}

QCoro::Task<int> OutboxSyncService::pendingCount()
{
    co_return co_await serviceLocator().get<EnvService>()->getOutboxCount();
}

// Acts only on the step from offline to online, so a move from wifi to ethernet starts no extra
// pass. Going offline just arms the next step.
void OutboxSyncService::onConnectivityChanged(const ConnectionKinds &kinds)
{
    const bool online = isOnline(kinds);
    if (online && !m_wasOnline) {
        m_wasOnline = true;
        // A failure while the network was away says nothing of the back end now, nor does one of a
        // fetch begun before it came back; the count of failures stays, so another one waits longer.
        ++m_networkReturns;
        m_nextRenewalAt.reset();
        startDetached(syncNow(), "OutboxSyncService.syncNow");
    } else if (!online) {
        m_wasOnline = false;
    }
}

// Makes the back-end client ready, with the stored token if it is still valid, otherwise with a
// new one fetched through the card. Being offline, lacking a card or PIN, a held renewal and a
// running back-off all give false, and exceptions are logged and give false too.
QCoro::Task<bool> OutboxSyncService::tryRenewExpiredToken()
{
    try {
        // Without a link there is no back end to reach, whatever the name lookup says; a fetch
        // would only take the card from the invoices meanwhile.
        const std::shared_ptr<ConnectivityService> connectivity = serviceLocator().get<ConnectivityService>();
        const bool linked = co_await connectivity->isConnected();
        if (!linked)
            co_return false;
        const bool online = co_await connectivity->hasInternetConnection();
        if (!online)
            co_return false;
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        const std::optional<SecureElement> &element = card->secureElement();
        if (!element || !element->pin || element->pin->empty())
            co_return false;
        // The token belongs to the card that fetched it, whatever is read when the fetch ends.
        const std::optional<TokenOwner> owner = TaxCoreService::currentCard();
        if (!owner)
            co_return false;
        // Endpoint and PIN are copied before the next await, because element refers to the card
        // service's own value, which may change while this coroutine is suspended.
        const QString endpoint = QString::fromStdString(element->certData.apiEndpoint());
        const QString pin = QString::fromStdString(*element->pin);
        std::optional<AuthToken> token = co_await storedToken();
        if (!token || token->isTokenExpired()) {
            // The back end refused a renewed token as well: the next PIN entry tries again.
            if (TaxCoreService::isTokenRenewalHeld())
                co_return false;
            // Measured on the monotonic clock, so setting the system time neither shortens nor
            // stretches the wait.
            if (m_nextRenewalAt && Clock::monotonicMicroseconds() < *m_nextRenewalAt)
                co_return false;
            const std::shared_ptr<bool> alive = m_alive;
            // Remembered to tell, after a failure, whether the network came back during the fetch;
            // if it did, that failure sets no back-off.
            const int networkReturns = m_networkReturns;
            try {
                token = co_await card->fetchToken(endpoint, pin);
            } catch (...) {
                if (*alive && networkReturns == m_networkReturns) {
                    // Doubled per failure from the first back-off, up to the longest.
                    const auto backoff = std::min<std::chrono::seconds>(
                        firstRenewalBackoff * (std::int64_t{1} << std::min(m_failedRenewals, 6)), longestRenewalBackoff);
                    ++m_failedRenewals;
                    m_nextRenewalAt = Clock::monotonicMicroseconds()
                                      + std::chrono::duration_cast<std::chrono::microseconds>(backoff).count();
                }
                // Caught by the outer handler, which logs it and answers false.
                throw;
            }
            if (*alive) {
                m_failedRenewals = 0;
                m_nextRenewalAt.reset();
            }
        }
        const std::shared_ptr<TaxCoreService> service = taxCore();
        // A token is present on both ways here: the stored one was valid, or the fetch returned
        // one. It is passed with the owner noted before the fetch.
        co_await service->setup(*token, *owner);
        co_return service->isConfigured();
    } catch (...) {
        Logger::debug("[OutboxSyncService._tryRenewExpiredToken] " + exceptionText(std::current_exception()));
    }
    co_return false;
}

// Two separate conditions: the client must be set up, and the current card's stored token must not
// have expired since. A client that is already configured passes even when no token is stored,
// because isTokenExpired then gives false.
QCoro::Task<bool> OutboxSyncService::ensureTokenReady()
{
    // One await per statement: g++ 12 cannot lower an await inside && or ||.
    if (!taxCore()->isConfigured()) {
        const bool renewed = co_await tryRenewExpiredToken();
        if (!renewed)
            co_return false;
    }
    const bool expired = co_await isTokenExpired();
    if (expired) {
        const bool renewed = co_await tryRenewExpiredToken();
        if (!renewed)
            co_return false;
    }
    co_return true;
}

// The signal marks real changes only; setting the same value again is silent.
void OutboxSyncService::setSyncing(bool syncing)
{
    if (m_isSyncing == syncing)
        return;
    m_isSyncing = syncing;
    Q_EMIT syncingChanged(syncing);
}

QCoro::Task<> OutboxSyncService::storeLastSyncTime()
{
    m_lastSyncTime = DateTime::now();
    Q_EMIT lastSyncTimeChanged();
    // A local copy, so the save does not read the member again once the coroutine is suspended.
    const DateTime time = *m_lastSyncTime;
    co_await serviceLocator().get<SecureStorageService>()->saveLastSyncTime(time);
}

QCoro::Task<> OutboxSyncService::refreshAmountStatus()
{
    co_await InvoiceService::instance().refreshAmountStatus();
}

// True when the back end verified the package, false for any other reply, and no value when there
// was nothing to do: another delivery has the number, or the file has already left the outbox. A
// failed submission or filing is rethrown.
QCoro::Task<std::optional<bool>> OutboxSyncService::deliver(QString uidFolder, AuditPackage package)
{
    const std::string number = package.invoiceNumber;
    // Decided now, not when the folder was listed: the delivery right after signing may have
    // filed it meanwhile.
    if (!beginDelivery(number))
        co_return std::nullopt;
    std::optional<bool> verified;
    std::exception_ptr failure;
    try {
        if (QFileInfo::exists(CardFolder::outboxPackagePath(uidFolder, number))) {
            const AuditPackageResponse reply = co_await taxCore()->submitAudit(package);
            // Filed in the folder it was read from, whatever card is read by now.
            if (reply.status == AuditPackageResponse::verified)
                co_await DeliveredLedger::filePackageOffLoop(uidFolder, number, DataType::trash);
            else if (reply.status != AuditPackageResponse::retryLater)
                co_await DeliveredLedger::filePackageOffLoop(uidFolder, number, DataType::bad);
            verified = reply.status == AuditPackageResponse::verified;
        }
    } catch (...) {
        // Held back until the number is released below, so a failed delivery does not block the
        // next attempt.
        failure = std::current_exception();
    }
    endDelivery(number);
    if (failure)
        std::rethrow_exception(failure);
    co_return verified;
}

// A call during a pass only leaves a note and returns at once, so its end does not mean the outbox
// was sent. However many calls arrive during one pass, they lead to a single further pass.
QCoro::Task<> OutboxSyncService::performSync()
{
    if (m_isSyncing) {
        m_syncAgain = true;
        co_return;
    }
    setSyncing(true);
    const std::shared_ptr<bool> alive = m_alive;
    do {
        // Cleared before the pass, not after it, so a request that arrives while it runs is not
        // lost.
        m_syncAgain = false;
        co_await syncOnce();
    } while (*alive && m_syncAgain);
    if (*alive)
        setSyncing(false);
}

QCoro::Task<> OutboxSyncService::syncOnce()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        // Each check runs only if the one before it passed, so an unconfigured environment costs
        // no token work and an empty outbox no listing.
        bool due = env->isConfigured();
        if (due)
            due = co_await ensureTokenReady();
        if (due)
            due = co_await env->getOutboxCount() > 0;
        if (due) {
            // Kept for the whole pass, so packages are read from and filed in the same folder even
            // if another card becomes current.
            const QString uidFolder = env->currentEnv().uidFolder;
            // Only the names are listed at once, packed; the packages are read a few at a time, so
            // memory stays small however many wait.
            const OutboxListing listing = co_await OutboxReader::listPackageFilesOffLoop(uidFolder);
            int successes = 0;
            int failures = 0;
            for (qsizetype at = 0; at < listing.size(); at += packagesPerRead) {
                const std::vector<AuditPackage> packages =
                    co_await OutboxReader::readPackagesOffLoop(uidFolder, listing.names(at, packagesPerRead));
                for (const AuditPackage &package : packages) {
                    try {
                        const std::optional<bool> verified = co_await deliver(uidFolder, package);
                        // Passed over by deliver, so it counts as neither a success nor a failure.
                        if (!verified)
                            continue;
                        ++(*verified ? successes : failures);
                    } catch (...) {
                        // Caught per package, so one that fails does not keep the rest from being
                        // sent.
                        Logger::debug("[OutboxSyncService._performSync] " + package.invoiceNumber + ": "
                                      + exceptionText(std::current_exception()));
                        ++failures;
                    }
                }
            }
            if (*alive) {
                m_lastSyncSuccessCount = successes;
                m_lastSyncFailureCount = failures;
                // The sync time moves even when every attempt failed, but the amount status is
                // refreshed only after at least one verified package. If all were passed over,
                // neither happens.
                if (successes + failures > 0) {
                    co_await storeLastSyncTime();
                    if (successes > 0)
                        co_await refreshAmountStatus();
                }
                Q_EMIT syncFinished(successes, failures);
            }
        }
    } catch (...) {
        Logger::debug("[OutboxSyncService._performSync] " + exceptionText(std::current_exception()));
    }
}

// Tells the back end that this till is online. A successful report also counts as a sync: it
// updates the last sync time and refreshes the amount status even when no package was waiting.
QCoro::Task<> OutboxSyncService::notifyOnlineStatus()
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        const bool ready = co_await ensureTokenReady();
        if (!ready)
            co_return;
        const bool online = co_await serviceLocator().get<ConnectivityService>()->hasInternetConnection();
        if (!online)
            co_return;
        co_await taxCore()->notifyTaxCoreOnline();
        // The report itself needs nothing from this object, but the steps after it write its
        // members.
        if (!*alive)
            co_return;
        co_await storeLastSyncTime();
        co_await refreshAmountStatus();
    } catch (...) {
        Logger::debug("[OutboxSyncService._notifyOnlineStatus] " + exceptionText(std::current_exception()));
    }
}

} // namespace korvena
