/*
 * Copies the current state, then replaces the copy with each different one from the stream.
 */
#include "app/app_state_model.h"

#include "data/app_state_manager.h"

namespace korvena {

AppStateModel::AppStateModel(QObject *parent) : QObject(parent), m_state(AppStateManager::instance().state())
{
    m_subscription = AppStateManager::instance().stateStream().listen(this, [this](const AppState &state) { setState(state); });
}

int AppStateModel::currentOperation() const
{
    return m_state.currentOperation ? static_cast<int>(*m_state.currentOperation) : -1;
}

void AppStateModel::setState(const AppState &state)
{
    // Equal states are dropped, so QML does not evaluate its bindings again for nothing.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

} // namespace korvena
