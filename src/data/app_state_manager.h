#pragma once

#include "data/app_state.h"
#include "data/progress_tracker.h"
#include "data/progress_update.h"
#include "utils/in_memory_store.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace korvena {

// The fields of a keyed update; a field left out keeps its value. loadingMessage and
// loadingProgress tell "left out" (outer none) from "cleared" (inner none); currentOperation
// always takes what is given, so an update that does not name it ends the current operation.
struct AppStateUpdate
{
    std::optional<bool> isLoading{};
    std::optional<QStringList> readers{};
    std::optional<QString> selectedReader{};
    std::optional<bool> isCardPresent{};
    std::optional<bool> isPinEntered{};
    std::optional<bool> isConfigured{};
    std::optional<bool> isInitialized{};
    std::optional<bool> isAuditRequired{};
    std::optional<bool> isServerRunning{};
    std::optional<QString> seVersion{};
    std::shared_ptr<const CertData> seCert{};
    std::optional<QString> amount{};
    std::optional<bool> hasError{};
    std::optional<QString> errorMessage{};
    std::optional<LoadingOperation> currentOperation{};
    std::optional<std::optional<QString>> loadingMessage{};
    std::optional<std::optional<double>> loadingProgress{};
    std::optional<bool> canCancelOperation{};
    std::optional<QMap<LoadingOperation, QString>> operationErrors{};
};

// The single owner and publisher of AppState. One per process, outside the service registry,
// alive across service restarts.
class AppStateManager : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds debounceDelay{50};

    [[nodiscard]] static AppStateManager &instance();

    [[nodiscard]] const AppState &state() const { return m_store.value(); }
    // A new listener receives the current state first, then every state published after it.
    [[nodiscard]] ReplayingObservable<AppState> &stateStream() { return m_store.stream(); }

    // Merged into the pending state and published 50 ms after the last keyed update.
    void updateAppState(const AppStateUpdate &update);
    // Published at once; drops a pending keyed update so that nothing older is published after it.
    void setAppState(const AppState &state);
    void resetState();
    void completeReset();

    // Finds the progress tracking of the moment (the registry's ProgressService), or null when
    // none is registered. Set by the layer above, which owns the registry.
    using ProgressTrackerLookup = std::function<std::shared_ptr<ProgressTracker>()>;
    void setProgressTrackerLookup(ProgressTrackerLookup lookup) { m_progressTracker = std::move(lookup); }

    // Forwarded to the progress tracking; StateError when there is none.
    void startOperation(const QString &operationId, LoadingOperation operation, const QString &message,
                        bool canCancel = false);
    void updateProgress(const QString &operationId, const QString &message, double progress);
    void completeOperation(const QString &operationId, bool success, const std::optional<QString> &message = std::nullopt);

    // Subscribes again to the progress tracking registered now (if any).
    void reinitializeProgressListener();
    void dispose();

    [[nodiscard]] bool hasPendingState() const { return m_pending.has_value(); }

private:
    AppStateManager();

    void publishPending();
    void onProgressUpdate(const ProgressUpdate &update);
    [[nodiscard]] std::shared_ptr<ProgressTracker> progressTracker() const;

    InMemoryStore<AppState> m_store;
    std::optional<AppState> m_pending;
    Timer m_debounce;
    Subscription m_progressSubscription;
    ProgressTrackerLookup m_progressTracker;
};

} // namespace korvena
