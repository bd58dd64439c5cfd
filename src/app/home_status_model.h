#pragma once

#include "app/home_services.h"
#include "l10n/language_change_watch.h"

#include "data/app_state.h"
#include "models/response_code.h"
#include "utils/stream.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace korvena {



// The rules of the Home tab's status panel: the six status rows for one published AppState,
// what a tap on each does, the reader choice, and the PIN flow from the attempts read to the
// device initialisation. QML lays the rows out and opens the sheets it is handed; snack bars and
// dialogs go through DialogService.
class HomeStatusModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // One map per row: key, icon, title, status ("active", "warning", "inactive"), running,
    // operation (the LoadingOperation followed, -1 for none), progress (-1 without a value).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(PinFlowState pinFlowState READ pinFlowState NOTIFY pinFlowStateChanged)

public:
    enum class PinFlowState { idle, readingAttempts, dialogOpen, verifying, initializing };
    Q_ENUM(PinFlowState)

    // Follows the AppStateManager's published states when `followAppState`.
    explicit HomeStatusModel(QObject *parent = nullptr);
    HomeStatusModel(HomeServices *services, bool followAppState, QObject *parent = nullptr);

    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QVariantMap row(const QString &key) const;
    [[nodiscard]] PinFlowState pinFlowState() const { return m_pinFlowState; }
    [[nodiscard]] const AppState &state() const { return m_state; }
    void setState(const AppState &state);

    // The text of a failed PIN verification; attempts -1 when the card could not tell.
    [[nodiscard]] static QString pinErrorMessage(ResponseCode code, int attempts);

    // A tap on a row by its key: reader, secureElement, amount, pin, initialized, configured.
    Q_INVOKABLE void tap(const QString &key);
    // Sheet actions.
    Q_INVOKABLE void selectReader(const QString &name);
    Q_INVOKABLE void refreshReaders();

Q_SIGNALS:
    void rowsChanged();
    void pinFlowStateChanged();
    void sheetRequested(const QVariantMap &sheet);

private:
    [[nodiscard]] HomeServices &services() const;
    void setPinFlowState(PinFlowState state);
    void startPinFlow();
    [[nodiscard]] bool isRunning(LoadingOperation operation) const;
    // Attempts read, then dialog, verification and either the initialisation, the locked-card
    // dialog or the dialog again; snack bars and dialogs through DialogService.
    static QCoro::Task<> runPinFlow(QPointer<HomeStatusModel> self, QPointer<HomeServices> services);
    void showEnvironmentSheet();
    void showTaxRateSheet();

    QPointer<HomeServices> m_services;
    AppState m_state;
    PinFlowState m_pinFlowState = PinFlowState::idle;
    Subscription m_stateSubscription;
    LanguageChangeWatch m_languageChange;
};

} // namespace korvena
