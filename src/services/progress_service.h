#pragma once

#include "data/progress_tracker.h"
#include "data/progress_update.h"
#include "utils/stream.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <set>

namespace korvena {

// The service's record of an active operation.
struct OperationProgress
{
    QString operationId;
    LoadingOperation operation = LoadingOperation::cardInitialization;
    QString message;
    std::optional<double> progress;
    bool canCancel = false;
    std::optional<QString> error;
};

// Tracks long operations under their operation id and broadcasts every start, step and
// completion. Callers go through AppStateManager's forwarding operations.
class ProgressService : public ProgressTracker
{
public:
    ProgressService() = default;
    ProgressService(const ProgressService &) = delete;
    ProgressService &operator=(const ProgressService &) = delete;

    // Delivered later in the loop; an event nobody listens to is lost.
    [[nodiscard]] Stream<ProgressUpdate> &progressUpdates() override { return m_updates; }

    void startOperation(const QString &operationId, LoadingOperation operation, bool canCancel, const QString &message) override;
    void updateProgress(const QString &operationId, const QString &message, double progress) override;
    void completeOperation(const QString &operationId, const std::optional<QString> &message, bool success) override;

    [[nodiscard]] bool isActive(const QString &operationId) const { return m_active.contains(operationId); }
    [[nodiscard]] bool isCompleted(const QString &operationId) const { return m_completed.contains(operationId); }
    [[nodiscard]] qsizetype completedCount() const { return qsizetype(m_completed.size()); }

    // Closes the stream and forgets every operation.
    void dispose();

private:
    static constexpr std::size_t maxCompleted = 100;

    Stream<ProgressUpdate> m_updates;
    QHash<QString, OperationProgress> m_active;
    // Kept in text order, which is also the order pruning removes them in.
    std::set<QString> m_completed;
};

} // namespace korvena
