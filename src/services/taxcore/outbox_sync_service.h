#pragma once

#include "models/taxcore/audit_package.h"
#include "services/system/connectivity_service.h"
#include "utils/date_time.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvena {

// Keeps the back end up to date while a card is configured: every 300 s, and at once when the
// network comes back, it submits the packages waiting in "outbox" and files each by the answer;
// every 60 s it tells the back end the device is online (which is how commands arrive). Both make
// sure of a valid token first, renewing it from the card when needed.
class OutboxSyncService : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds syncInterval{300};
    // Read from the outbox at a time during a synchronisation.
    static constexpr qsizetype packagesPerRead = 16;
    // The online notification's period is Settings::onlineNotifyInterval (60 s unless set).
    // After a renewal of the token from the card fails, the next waits this long, doubled at each
    // failure up to the longest: a card or back end that refuses is not asked every minute.
    static constexpr std::chrono::seconds firstRenewalBackoff{60};
    static constexpr std::chrono::seconds longestRenewalBackoff{3600};

    OutboxSyncService();
    ~OutboxSyncService() override;

    [[nodiscard]] QCoro::Task<> startPeriodicSync();
    void stopPeriodicSync();
    // One synchronisation now. When one is under way it returns at once, and that one runs once
    // more when it ends: what asked for it (the network's return, a new package) came too late for
    // the run under way to see.
    [[nodiscard]] QCoro::Task<> syncNow();
    [[nodiscard]] QCoro::Task<> dispose();

    // True on each start, false on each stop; later changes only.
    [[nodiscard]] Stream<bool> &onRunningStateChanged() { return m_runningState; }
    // A token of the current card is stored and not expired; false on any failure.
    [[nodiscard]] QCoro::Task<bool> hasValidToken();
    // A token of the current card is stored and expired; false without one or on any failure.
    [[nodiscard]] QCoro::Task<bool> isTokenExpired();
    [[nodiscard]] QCoro::Task<std::optional<DateTime>> loadLastSyncTime();
    // Packages waiting in the current card's "outbox".
    [[nodiscard]] QCoro::Task<int> pendingCount();

    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    [[nodiscard]] bool isSyncing() const { return m_isSyncing; }
    [[nodiscard]] const std::optional<DateTime> &lastSyncTime() const { return m_lastSyncTime; }
    [[nodiscard]] int lastSyncSuccessCount() const { return m_lastSyncSuccessCount; }
    [[nodiscard]] int lastSyncFailureCount() const { return m_lastSyncFailureCount; }

    // Packages whose delivery is under way, right after signing or by a synchronisation: one
    // package is never in flight twice. Process-wide, so it outlives service restarts. False when
    // that package's delivery is already under way.
    [[nodiscard]] static bool beginDelivery(const std::string &invoiceNumber);
    static void endDelivery(const std::string &invoiceNumber);
    [[nodiscard]] static bool isDeliveryUnderWay(const std::string &invoiceNumber);

Q_SIGNALS:
    void runningChanged(bool running);
    void syncingChanged(bool syncing);
    // After a synchronisation that reached the packages.
    void syncFinished(int successCount, int failureCount);
    void lastSyncTimeChanged();

private:
    QCoro::Task<> performSync();
    QCoro::Task<> syncOnce();
    QCoro::Task<> notifyOnlineStatus();
    QCoro::Task<bool> ensureTokenReady();
    // Sets the client up with the stored token while it is valid, else with a new one from the
    // card; false when neither can be had.
    QCoro::Task<bool> tryRenewExpiredToken();
    // Submits one package of that card folder if it is still in its "outbox" and no other
    // delivery of it is under way, and files it there by the verdict. Empty when not submitted.
    static QCoro::Task<std::optional<bool>> deliver(QString uidFolder, AuditPackage package);
    QCoro::Task<> refreshAmountStatus();
    QCoro::Task<> storeLastSyncTime();
    void onConnectivityChanged(const ConnectionKinds &kinds);
    void setSyncing(bool syncing);

    // No renewal from the card before this time (Clock::monotonicMicroseconds: a wall clock set
    // back must not hold renewals for as long), after failed ones.
    std::optional<std::int64_t> m_nextRenewalAt;
    int m_failedRenewals = 0;
    int m_networkReturns = 0;
    bool m_isRunning = false;
    bool m_isStarting = false;
    bool m_isSyncing = false;
    bool m_syncAgain = false;
    bool m_wasOnline = false;
    std::optional<DateTime> m_lastSyncTime;
    int m_lastSyncSuccessCount = 0;
    int m_lastSyncFailureCount = 0;
    std::unique_ptr<Timer> m_syncTimer;
    std::unique_ptr<Timer> m_notifyTimer;
    Subscription m_connectivity;
    Stream<bool> m_runningState;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace korvena
