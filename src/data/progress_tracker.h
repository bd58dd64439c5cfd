#pragma once

#include "data/progress_update.h"
#include "utils/stream.h"

#include <QString>

#include <optional>

namespace korvena {

// The progress tracking that the application state mirrors and forwards to. It lives in the
// service registry above this layer, which hands AppStateManager the way to find it.
class ProgressTracker
{
public:
    virtual ~ProgressTracker() = default;

    // Delivered later in the loop; an event nobody listens to is lost.
    [[nodiscard]] virtual Stream<ProgressUpdate> &progressUpdates() = 0;

    virtual void startOperation(const QString &operationId, LoadingOperation operation, bool canCancel,
                                const QString &message) = 0;
    virtual void updateProgress(const QString &operationId, const QString &message, double progress) = 0;
    virtual void completeOperation(const QString &operationId, const std::optional<QString> &message,
                                   bool success) = 0;
};

} // namespace korvena
