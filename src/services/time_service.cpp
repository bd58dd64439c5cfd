/*
 * Measures the clock offset against the configured servers and answers the time gate from the last
 * result. Every measurement goes through sync(), which keeps one running at a time and lets later
 * callers join it; measure() does the server loop and stores the result. What a measurement
 * touches sits in a shared State, so a coroutine can finish after the service is gone. The gate
 * passes only once initialize() has run, and dispose() takes it back to that point while keeping
 * the last offset.
 */
#include "services/time_service.h"

#include "models/exceptions/app_exception.h"
#include "services/registry/service_locator.h"
#include "services/system/error_log_service.h"
#include "utils/clock.h"
#include "utils/detached_task.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QCoro/QCoroFuture>
#include <QPromise>

#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Gives detached work an end of its own: nobody awaits it, so a failure becomes a warning with the
// caller's prefix. Both parameters are taken by value because the coroutine can outlive the call
// that made it.
QCoro::Task<> syncLoggingFailure(QCoro::Task<> sync, std::string prefix)
{
    try {
        co_await std::move(sync);
    } catch (...) {
        Logger::warning(prefix + exceptionText(std::current_exception()));
    }
}

} // namespace

TimeService::TimeService()
    : TimeService(Settings::ntpServers(),
                  [client = SntpClient()](NtpServer server) { return client.measure(std::move(server)); })
{
}

TimeService::TimeService(QList<NtpServer> servers, Measure measure) : m_state(std::make_shared<State>())
{
    m_state->servers = std::move(servers);
    m_state->measure = std::move(measure);
    // The timer, a member, is also the context object, so the callback that captures this goes
    // away with the service.
    QObject::connect(&m_timer, &Timer::timeout, &m_timer, [this] { startBackgroundSync("Periodic time sync failed: "); });
}

TimeService::~TimeService()
{
    dispose();
}

QCoro::Task<> TimeService::syncTime()
{
    return sync(m_state);
}

QCoro::Task<> TimeService::sync(std::shared_ptr<State> state)
{
    if (state->running) {
        // One exchange at a time: a second one would only ask the same servers again.
        const QFuture<void> running = *state->running;
        co_await running;
        if (state->lastFailure)
            std::rethrow_exception(state->lastFailure);
        co_return;
    }
    QPromise<void> promise;
    promise.start();
    state->running = promise.future();
    state->askedDuringRun = false;
    std::exception_ptr failure;
    // The failure is held until the bookkeeping is done: if it escaped here, running would stay
    // set and later callers would join this run instead of measuring.
    try {
        co_await measure(state);
    } catch (...) {
        failure = std::current_exception();
    }
    // Settled before the promise finishes, since a joined caller reads lastFailure when it wakes.
    state->running.reset();
    state->lastFailure = failure;
    promise.finish();
    // A server silent for this one may answer now: an invoice refused meanwhile is not left to
    // wait for the next invoice to measure again.
    if (failure && std::exchange(state->askedDuringRun, false))
        startDetached(syncLoggingFailure(sync(state), "Failed to sync time during validation: "), "TimeService.syncTime");
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> TimeService::measure(std::shared_ptr<State> state)
{
    const QList<NtpServer> servers = state->servers;
    std::exception_ptr lastFailure;
    // Tried in list order; the first answer ends the loop. When all fail, the offset and time of
    // the previous success stay as they are.
    for (const NtpServer &server : servers) {
        try {
            const SntpMeasurement measured = co_await state->measure(server);
            // The measured offset itself; the time the exchange took is no part of the clock error.
            state->syncedAt = ClockReading::now();
            state->lastSyncTime = DateTime::fromMicrosecondsSinceEpoch(state->syncedAt.wallMicroseconds, false);
            state->offset = measured.offsetMicroseconds;
            co_return;
        } catch (...) {
            lastFailure = std::current_exception();
            Logger::warning("Failed to sync with " + server.toString().toStdString() + ": "
                            + exceptionText(lastFailure));
        }
    }
    // An empty list never enters the loop, yet callers still need an exception.
    if (!lastFailure)
        lastFailure = std::make_exception_ptr(GeneralException("No NTP servers configured"));

    if (serviceLocator().isRegistered<ErrorLogService>()) {
        // Failing to record must not replace the failure that is rethrown below.
        try {
            Json attempted = Json::array();
            for (const NtpServer &server : servers)
                attempted.push_back(server.toString().toStdString());
            const std::shared_ptr<ErrorLogService> errorLog = co_await serviceLocator().getAsync<ErrorLogService>();
            ErrorLogDetails details;
            details.metadata = Json::object();
            (*details.metadata)["attemptedServers"] = std::move(attempted);
            co_await errorLog->logError(std::string("TIME_SYNC_ERROR"),
                                        "Failed to synchronize time with all NTP servers: " + exceptionText(lastFailure),
                                        std::move(details));
        } catch (...) {
            Logger::warning("Failed to record the time sync failure: " + exceptionText(std::current_exception()));
        }
    }
    std::rethrow_exception(lastFailure);
}

QCoro::Task<> TimeService::initialize()
{
    if (m_state->isInitialized)
        co_return;
    const std::shared_ptr<State> state = m_state;
    // Compared after the wait: starting at 0, a dispose() meanwhile makes it 1, and the start is
    // abandoned. The destructor disposes too, so m_timer is touched only after the check on the
    // shared state.
    const int disposals = state->disposals;
    bool synced = false;
    try {
        co_await sync(state);
        synced = true;
    } catch (...) {
        // No hourly timer: the gate and the indicator measure from now on.
        Logger::warning("Failed to initialize TimeService: " + exceptionText(std::current_exception()));
    }
    // Disposed (or destroyed) meanwhile: the measurement counts, the start does not.
    if (state->disposals != disposals)
        co_return;
    if (synced)
        m_timer.start(std::chrono::duration_cast<std::chrono::milliseconds>(syncInterval));
    // Set after a failed measurement as well; without it the gate would refuse even once a later
    // measurement succeeds.
    state->isInitialized = true;
}

void TimeService::dispose()
{
    ++m_state->disposals;
    m_timer.stop();
    m_state->isInitialized = false;
}

void TimeService::startBackgroundSync(const char *failurePrefix)
{
    // Every invoice asks while the time is unknown: they share the one measurement under way.
    if (m_state->running) {
        m_state->askedDuringRun = true;
        return;
    }
    startDetached(syncLoggingFailure(sync(m_state), failurePrefix), "TimeService.syncTime");
}

bool TimeService::hasClockStepped() const
{
    return m_state->offset && m_state->lastSyncTime && m_state->syncedAt.hasSteppedSince();
}

void TimeService::checkForClockStep()
{
    if (!hasClockStepped())
        return;
    Logger::warning("The device clock was set " + std::to_string(m_state->syncedAt.stepSince() / 1'000'000)
                    + " s since the last time sync: time unknown until the next one");
    // Dropping it is final: setting the clock back would make hasClockStepped() false again, but
    // the gate still waits for a new measurement.
    m_state->offset.reset();
}

bool TimeService::validateTime()
{
    checkForClockStep();
    if (!m_state->isInitialized || !m_state->offset) {
        startBackgroundSync("Failed to sync time during validation: ");
        return false;
    }
    // The age on the monotonic clock: a clock set back must not make the last sync look recent.
    if (Clock::monotonicMicroseconds() - m_state->syncedAt.monotonicMicroseconds > resyncAfterMicroseconds)
        startBackgroundSync("Failed to resync time: ");
    // An old offset still decides while the resync runs: at three hours, 10'800'000'000 exceeds
    // the 7'200'000'000 limit, yet the invoice is not held up.
    return isTimeSynchronized();
}

bool TimeService::isTimeSynchronized() const
{
    const std::optional<std::int64_t> known = offset();
    // The limit itself passes, in either direction: 1'800'000'000 is accepted, 1'800'000'001 is
    // not.
    return known && std::abs(*known) <= maxOffsetMicroseconds;
}

QString TimeService::getTimeSyncStatusMessage() const
{
    if (!m_state->isInitialized)
        return u"Time service not initialized"_s;
    const std::optional<std::int64_t> known = offset();
    if (!known)
        return u"Unable to synchronize time with NTP server"_s;
    const qint64 seconds = *known / 1'000'000;    // toward zero
    if (isTimeSynchronized())
        return u"Time synchronized (offset: %1 seconds)"_s.arg(seconds);
    // The 30 is maxOffsetMicroseconds in minutes, written out here, so both must change together.
    return u"Device time is off by %1 seconds. Maximum allowed offset is %2 minutes"_s.arg(seconds).arg(30);
}

} // namespace korvena
