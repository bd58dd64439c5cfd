/*
 * Holds the published application state and collects partial updates into a pending copy, which a
 * single-shot timer publishes once updates pause. setAppState() and the resets built on it skip
 * the timer and discard the pending copy. Operation calls are forwarded to a progress tracker
 * found through a lookup at the time of the call. The tracker's events come back through
 * onProgressUpdate() and become partial updates like any other.
 */
#include "data/app_state_manager.h"

#include "models/exceptions/app_exception.h"
#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

AppStateManager &AppStateManager::instance()
{
    static AppStateManager *manager = new AppStateManager; // lives to the end of the process
    return *manager;
}

AppStateManager::AppStateManager()
{
    m_debounce.setSingleShot(true);
    // The timer is the one route by which the pending state gets published; without this
    // connection updateAppState() would have no visible effect.
    connect(&m_debounce, &Timer::timeout, this, &AppStateManager::publishPending);
    // One loop turn later, so the registry can be filled first.
    QMetaObject::invokeMethod(this, &AppStateManager::reinitializeProgressListener, Qt::QueuedConnection);
}

void AppStateManager::updateAppState(const AppStateUpdate &u)
{
    // Builds on the pending state when there is one, so several updates within one delay add up
    // instead of the last one replacing the others.
    const AppState &base = m_pending ? *m_pending : m_store.value();
    AppState next = base;
    if (u.isLoading)
        next.isInitializing = *u.isLoading;
    if (u.readers)
        next.readers = *u.readers;
    // A selected reader can be set but not cleared here, because none means left out. The same
    // holds for the version, certificate, amount and error message; clearing them takes
    // setAppState() or a reset.
    if (u.selectedReader)
        next.selectedReader = u.selectedReader;
    if (u.isCardPresent)
        next.isCardPresent = *u.isCardPresent;
    if (u.isPinEntered)
        next.isPinEntered = *u.isPinEntered;
    if (u.isConfigured)
        next.isConfigured = *u.isConfigured;
    if (u.isInitialized)
        next.isInitialized = *u.isInitialized;
    if (u.isAuditRequired)
        next.isAuditRequired = *u.isAuditRequired;
    if (u.isServerRunning)
        next.isServerRunning = *u.isServerRunning;
    if (u.seVersion)
        next.seVersion = u.seVersion;
    if (u.seCert)
        next.seCertInfo = u.seCert;
    if (u.amount)
        next.amount = u.amount;
    if (u.hasError)
        next.hasError = *u.hasError;
    if (u.errorMessage)
        next.errorMessage = u.errorMessage;
    // Assigned without a test, unlike the fields around it: an update that only sets the readers
    // also ends the current operation.
    next.currentOperation = u.currentOperation;
    // Removes the outer optional only. An inner none is then copied and clears the message; the
    // progress below works the same way.
    if (u.loadingMessage)
        next.loadingMessage = *u.loadingMessage;
    if (u.loadingProgress)
        next.loadingProgress = *u.loadingProgress;
    if (u.canCancelOperation)
        next.canCancelOperation = *u.canCancelOperation;
    if (u.operationErrors)
        next.operationErrors = *u.operationErrors;
    m_pending = std::move(next);
    // Each update starts the delay again: updates at 0, 30 and 60 ms lead to one publication at
    // about 110 ms.
    m_debounce.start(debounceDelay);
}

void AppStateManager::publishPending()
{
    // Changes that cancel each other out within the delay leave the state equal to the published
    // one, and listeners are not told.
    if (m_pending && !(*m_pending == m_store.value()))
        m_store.setValue(*m_pending);
    m_pending.reset();
}

void AppStateManager::setAppState(const AppState &state)
{
    // Both the pending copy and the timer are dropped before publishing, even when the new state
    // equals the published one.
    m_pending.reset();
    m_debounce.stop();
    if (!(state == m_store.value()))
        m_store.setValue(state);
}

void AppStateManager::resetState()
{
    // Starts from the published state, so a reader list that is still pending is lost and not
    // carried over.
    setAppState(m_store.value().resetCardState());
}

void AppStateManager::completeReset()
{
    setAppState(AppState());
}

void AppStateManager::startOperation(const QString &operationId, LoadingOperation operation, const QString &message,
                                     bool canCancel)
{
    // The tracker takes its arguments in another order than this method: the cancel flag comes
    // before the message. completeOperation() likewise passes the message before the success flag.
    progressTracker()->startOperation(operationId, operation, canCancel, message);
}

void AppStateManager::updateProgress(const QString &operationId, const QString &message, double progress)
{
    progressTracker()->updateProgress(operationId, message, progress);
}

void AppStateManager::completeOperation(const QString &operationId, bool success, const std::optional<QString> &message)
{
    progressTracker()->completeOperation(operationId, message, success);
}

void AppStateManager::reinitializeProgressListener()
{
    // Cancelled first, so that calling this again never leaves two listeners that would apply each
    // event twice.
    m_progressSubscription.cancel();
    try {
        const std::shared_ptr<ProgressTracker> tracker = m_progressTracker ? m_progressTracker() : nullptr;
        // Having no tracker is normal here and leaves the manager without a listener until the
        // next call, whereas progressTracker() throws in the same case.
        if (!tracker)
            return;
        m_progressSubscription = tracker->progressUpdates().listen(
            this, [this](const ProgressUpdate &update) { onProgressUpdate(update); },
            [](std::exception_ptr error) {
                Logger::error("Progress update error: " + exceptionText(error));
            });
    } catch (...) {
        Logger::error("Progress update error: " + exceptionText(std::current_exception()));
    }
}

std::shared_ptr<ProgressTracker> AppStateManager::progressTracker() const
{
    // Looked up anew for each call and not cached, so a tracker registered after a service restart
    // is used at once.
    std::shared_ptr<ProgressTracker> tracker = m_progressTracker ? m_progressTracker() : nullptr;
    if (!tracker)
        throw StateError("Service is not registered: ProgressService");
    return tracker;
}

void AppStateManager::onProgressUpdate(const ProgressUpdate &u)
{
    if (u.isActive) {
        // Progress without a value is passed on as an inner none, so it clears an earlier
        // percentage and the display becomes indeterminate.
        updateAppState({.isLoading = true,
                        .currentOperation = u.operation,
                        .loadingMessage = std::optional<QString>(u.message),
                        .loadingProgress = u.progress,
                        .canCancelOperation = u.canCancel});
        return;
    }
    if (!u.success && u.error) {
        // Built on the pending state when there is one, so that two failures in one debounce
        // window both stay in the map.
        QMap<LoadingOperation, QString> errors = (m_pending ? *m_pending : m_store.value()).operationErrors;
        // Keyed by operation, so a second failure of the same operation replaces its earlier text.
        errors.insert(u.operation, *u.error);
        updateAppState({.isLoading = false,
                        .hasError = true,
                        .errorMessage = *u.error,
                        .currentOperation = std::nullopt,
                        .loadingMessage = std::optional<QString>(),
                        .loadingProgress = std::optional<double>(),
                        .canCancelOperation = false,
                        .operationErrors = std::move(errors)});
        return;
    }
    // Reached on success, and also on a failure without an error text. The error fields are not
    // named, so they keep their values.
    updateAppState({.isLoading = false,
                    .currentOperation = std::nullopt,
                    .loadingMessage = std::optional<QString>(),
                    .loadingProgress = std::optional<double>(),
                    .canCancelOperation = false});
}

void AppStateManager::dispose()
{
    // Stops the listener and discards what is pending; the published state stays readable.
    // reinitializeProgressListener() starts listening again.
    m_progressSubscription.cancel();
    m_debounce.stop();
    m_pending.reset();
}

} // namespace korvena
