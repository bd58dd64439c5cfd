#include "app/service_restart_model.h"

#include "services/registry/service_restart_coordinator.h"
#include "utils/detached_task.h"

namespace korvena {

ServiceRestartModel::ServiceRestartModel(QObject *parent) : QObject(parent) {}

ServiceRestartModel::~ServiceRestartModel()
{
    *m_alive = false;
}

void ServiceRestartModel::restart()
{
    startDetached(run(m_alive), "ServiceRestartModel.restart");
}

// `alive` outlives the model: the restart runs on when the menu that started it has gone.
QCoro::Task<> ServiceRestartModel::run(std::shared_ptr<bool> alive)
{
    const bool wasRunning = m_isRunning;
    setRunning(true);
    QString errorText;
    bool success = true;
    try {
        co_await ServiceRestartCoordinator::restartAllServices(
            [&errorText](const QString &text) { errorText = text; },
            [this, alive](const QString &text) {
                if (*alive)
                    setProgressText(text);
            });
    } catch (...) {
        success = false;
    }
    if (!*alive)
        co_return;
    // A refused second request leaves the running restart's flag alone.
    if (!wasRunning)
        setRunning(false);
    Q_EMIT finished(success, errorText);
}

void ServiceRestartModel::setRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    Q_EMIT isRunningChanged();
}

void ServiceRestartModel::setProgressText(const QString &text)
{
    if (m_progressText == text)
        return;
    m_progressText = text;
    Q_EMIT progressTextChanged();
}

} // namespace korvena
