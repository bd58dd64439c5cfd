/*
 * Tracks running operations by id and broadcasts an update for each accepted start, step and
 * completion. An operation must be started before it can progress or complete; calls with an
 * unknown id are only logged. Completion moves the id from the active table to a capped set of
 * finished ids.
 */
#include "services/progress_service.h"

#include "utils/logger.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

void ProgressService::startOperation(const QString &operationId, LoadingOperation operation, bool canCancel,
                                     const QString &message)
{
    // Only active ids block a start. A finished id can be started again, and it then counts as
    // both active and completed.
    if (m_active.contains(operationId)) {
        Logger::log(Logger::Level::debug, u"Operation "_s + operationId + u" already exists"_s);
        return;
    }
    m_active.insert(operationId, OperationProgress{operationId, operation, message, std::nullopt, canCancel, std::nullopt});
    m_updates.add(ProgressUpdate{operationId, operation, std::nullopt, message, true, canCancel, true, std::nullopt});
}

void ProgressService::updateProgress(const QString &operationId, const QString &message, double progress)
{
    const auto it = m_active.find(operationId);
    if (it == m_active.end()) {
        Logger::log(Logger::Level::debug, u"Operation "_s + operationId + u" not found"_s);
        return;
    }
    // A NaN would survive clamping; read it as no progress made.
    const double clamped = progress != progress ? 0.0 : std::clamp(progress, 0.0, 1.0);
    it->message = message;
    it->progress = clamped;
    m_updates.add(ProgressUpdate{operationId, it->operation, clamped, message, true, it->canCancel, true, std::nullopt});
}

void ProgressService::completeOperation(const QString &operationId, const std::optional<QString> &message, bool success)
{
    const auto it = m_active.find(operationId);
    if (it == m_active.end()) {
        Logger::log(Logger::Level::debug, u"Operation "_s + operationId + u" not found"_s);
        return;
    }
    // The message doubles as the error only on failure. A failure without a message sends the text
    // "Failed" and no error.
    const std::optional<QString> error = success ? std::nullopt : message;
    const QString text = message.value_or(success ? u"Completed"_s : u"Failed"_s);
    // Sent before the erase, since it still reads the operation from the entry. Progress is 1.0 on
    // failure too.
    m_updates.add(ProgressUpdate{operationId, it->operation, 1.0, text, false, false, success, error});
    m_active.erase(it);
    m_completed.insert(operationId);
    while (m_completed.size() > maxCompleted)
        m_completed.erase(m_completed.begin());
}

void ProgressService::dispose()
{
    m_updates.close();
    m_active.clear();
    m_completed.clear();
}

} // namespace korvena
