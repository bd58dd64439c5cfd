/*
 * Lets QML bind to the application state through read-only properties. They are answered from one
 * local copy, m_state, which setState replaces as a whole before stateChanged is sent. Since they
 * share that signal, a change to one field makes QML read the others again too, and it sees values
 * from the same state.
 */
#pragma once

#include "data/app_state.h"
#include "utils/stream.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace korvena {

// The published application state as QML reads it; follows every state AppStateManager publishes,
// starting with the current one.
class AppStateModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY stateChanged)
    Q_PROPERTY(bool isCardPresent READ isCardPresent NOTIFY stateChanged)
    Q_PROPERTY(bool isPinEntered READ isPinEntered NOTIFY stateChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY stateChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY stateChanged)
    Q_PROPERTY(bool isServerRunning READ isServerRunning NOTIFY stateChanged)
    Q_PROPERTY(QStringList readers READ readers NOTIFY stateChanged)
    // The LoadingOperation running now as its number, -1 for none.
    Q_PROPERTY(int currentOperation READ currentOperation NOTIFY stateChanged)
    // The running operation's progress from 0 to 1, -1 while none is given.
    Q_PROPERTY(double loadingProgress READ loadingProgress NOTIFY stateChanged)
    Q_PROPERTY(QString loadingMessage READ loadingMessage NOTIFY stateChanged)

public:
    explicit AppStateModel(QObject *parent = nullptr);

    // Refers to the member itself, so its content changes with the next state; copy it to keep it.
    [[nodiscard]] const AppState &state() const { return m_state; }
    [[nodiscard]] bool isInitializing() const { return m_state.isInitializing; }
    [[nodiscard]] bool isCardPresent() const { return m_state.isCardPresent; }
    [[nodiscard]] bool isPinEntered() const { return m_state.isPinEntered; }
    [[nodiscard]] bool isConfigured() const { return m_state.isConfigured; }
    [[nodiscard]] bool isInitialized() const { return m_state.isInitialized; }
    [[nodiscard]] bool isServerRunning() const { return m_state.isServerRunning; }
    [[nodiscard]] QStringList readers() const { return m_state.readers; }
    [[nodiscard]] int currentOperation() const;
    // QML gets a plain double, so a missing value becomes -1, which lies outside the progress
    // range and cannot be taken for 0, just started.
    [[nodiscard]] double loadingProgress() const { return m_state.loadingProgress.value_or(-1.0); }
    [[nodiscard]] QString loadingMessage() const { return m_state.loadingMessage.value_or(QString()); }

Q_SIGNALS:
    void stateChanged();

private:
    void setState(const AppState &state);

    AppState m_state;
    // The listener captures this, so the subscription is kept as a member. Declared last, it is
    // destroyed before m_state, which the listener writes to.
    Subscription m_subscription;
};

} // namespace korvena
