#pragma once

#include "utils/clock.h"
#include "utils/date_time.h"
#include "utils/ntp_servers.h"
#include "utils/sntp_client.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvena {

// Measures network time minus local time over SNTP, refreshes it hourly and answers the fiscal
// time gate. It never changes the system clock. With the offset it keeps the monotonic time of the
// measurement: when the wall clock has been stepped since (wall and monotonic elapsed times
// disagree), the offset no longer says anything and counts as unknown until the next measurement.
// One measurement runs at a time; whoever asks meanwhile waits for that one, and a gate that asked
// meanwhile has the next one started as soon as that one fails.
class TimeService
{
public:
    static constexpr std::int64_t maxOffsetMicroseconds = 1'800'000'000;       // 30 minutes
    static constexpr std::int64_t resyncAfterMicroseconds = 7'200'000'000;     // 2 hours
    static constexpr std::chrono::seconds syncInterval{3600};

    // One exchange with one server; the SNTP client unless a test puts something else in.
    using Measure = std::function<QCoro::Task<SntpMeasurement>(NtpServer)>;

    // Servers from the time-server setting, KORVENA_NTP_SERVERS (read once, here).
    TimeService();
    TimeService(QList<NtpServer> servers, Measure measure);
    ~TimeService();
    TimeService(const TimeService &) = delete;
    TimeService &operator=(const TimeService &) = delete;

    // Completes when a server answered; fails with the last server's failure when none did.
    [[nodiscard]] QCoro::Task<> syncTime();
    // Never fails.
    [[nodiscard]] QCoro::Task<> initialize();
    void dispose();

    // The fiscal time gate; never waits for the network.
    [[nodiscard]] bool validateTime();
    [[nodiscard]] bool isTimeSynchronized() const;
    [[nodiscard]] QString getTimeSyncStatusMessage() const;

    [[nodiscard]] bool isInitialized() const { return m_state->isInitialized; }
    // Network time minus local time, microseconds; positive when the local clock is behind.
    // None when unknown, or when the wall clock was stepped since it was measured.
    [[nodiscard]] std::optional<std::int64_t> offset() const
    {
        return hasClockStepped() ? std::nullopt : m_state->offset;
    }
    [[nodiscard]] std::optional<DateTime> lastSyncTime() const { return m_state->lastSyncTime; }
    [[nodiscard]] bool isPeriodicSyncRunning() const { return m_timer.isActive(); }
    [[nodiscard]] bool isSyncing() const { return m_state->running.has_value(); }
    [[nodiscard]] const QList<NtpServer> &servers() const { return m_state->servers; }

private:
    // Shared with running measurements, so that one still running when the service goes away
    // writes into live memory.
    struct State
    {
        QList<NtpServer> servers;
        Measure measure;
        std::optional<DateTime> lastSyncTime;
        std::optional<std::int64_t> offset;
        ClockReading syncedAt; // both clocks when lastSyncTime was read
        // The measurement under way, which later callers join, and how the last one ended.
        std::optional<QFuture<void>> running;
        std::exception_ptr lastFailure;
        // The gate asked while a measurement was under way: a failed one is followed at once by
        // the next, rather than by the next invoice's.
        bool askedDuringRun = false;
        bool isInitialized = false;
        // Counts disposals, so that a start still measuring when the service is disposed (card
        // removed, restart) does not bring it back up afterwards.
        int disposals = 0;
    };

    static QCoro::Task<> sync(std::shared_ptr<State> state);
    static QCoro::Task<> measure(std::shared_ptr<State> state);
    [[nodiscard]] bool hasClockStepped() const;
    // Forgets the offset when the wall clock was stepped since it was measured.
    void checkForClockStep();
    void startBackgroundSync(const char *failurePrefix);

    std::shared_ptr<State> m_state;
    Timer m_timer;
};

} // namespace korvena
