/*
 * Turns the application state into the rows of the home tab and answers taps on them with a sheet,
 * a snack bar or the PIN flow. setState() stores a new AppState and emits rowsChanged(); rows()
 * builds every row afresh from m_state, and tap() looks its row up in that same list. Sheets are
 * put together in a Sheet and leave as a map through sheetRequested(). The PIN flow is a coroutine
 * whose stage is kept in m_pinFlowState, which also keeps a second flow from starting.
 */
#include "app/home_status_model.h"

#include "app/home_services.h"
#include "app/sheet.h"
#include "data/app_state_manager.h"
#include "models/card/cert_data.h"
#include "services/system/dialog_service.h"
#include "utils/detached_task.h"
#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// The amount row has a third status, "warning", which rows() sets itself.
QString statusName(bool active)
{
    return active ? u"active"_s : u"inactive"_s;
}

// Empty both without a certificate and for a certificate that has no serial number.
std::optional<QString> certSerial(const AppState &state)
{
    if (state.seCertInfo && state.seCertInfo->serialNumber)
        return text(*state.seCertInfo->serialNumber);
    return std::nullopt;
}

// Shared by the two step lists in tap(), so that their first step reads the same.
QString pinStepText(bool pinEntered)
{
    return pinEntered ? HomeStatusModel::tr("PIN code entered") : HomeStatusModel::tr("Enter PIN code for the smart card");
}

} // namespace

// Passes no fixed services, so services() falls back to HomeServices::current().
HomeStatusModel::HomeStatusModel(QObject *parent) : HomeStatusModel(nullptr, true, parent) {}

HomeStatusModel::HomeStatusModel(HomeServices *services, bool followAppState, QObject *parent)
    : QObject(parent), m_services(services)
{
    // A new language: every text is built again.
    connect(&m_languageChange, &LanguageChangeWatch::languageChanged, this, &HomeStatusModel::rowsChanged);
    // Without following, m_state keeps its default value until setState() is called.
    if (!followAppState)
        return;
    // Read once before listening, so the rows are right even before the first change arrives.
    m_state = AppStateManager::instance().state();
    m_stateSubscription = AppStateManager::instance().stateStream().listen(
        this, [this](const AppState &state) { setState(state); });
}

HomeServices &HomeStatusModel::services() const
{
    // Resolved at every call, so an object put in with setCurrent() is picked up unless a fixed
    // one was given to the constructor.
    return m_services ? *m_services : HomeServices::current();
}

void HomeStatusModel::setState(const AppState &state)
{
    // Equal states are dropped, which spares the views a rebuild of all rows.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT rowsChanged();
}

bool HomeStatusModel::isRunning(LoadingOperation operation) const
{
    // Both parts must hold: while cardInitialization is under way, that row is running and the PIN
    // row is not.
    return m_state.isInitializing && m_state.currentOperation == operation;
}

QVariantList HomeStatusModel::rows() const
{
    const AppState &s = m_state;
    // Uses -1 where a number does not apply: operation for a row without one, progress unless the
    // operation is running and has a value. With loadingProgress 0.4 during PIN verification, the
    // PIN row gets 0.4 and the other rows get -1.
    const auto make = [&](const QString &key, const QString &icon, const QString &title, const QString &status,
                          std::optional<LoadingOperation> operation = std::nullopt) {
        const bool running = operation && isRunning(*operation);
        return QVariantMap{{u"key"_s, key},
                           {u"icon"_s, icon},
                           {u"title"_s, title},
                           {u"status"_s, status},
                           {u"running"_s, running},
                           {u"operation"_s, operation ? static_cast<int>(*operation) : -1},
                           {u"progress"_s, running && s.loadingProgress ? *s.loadingProgress : -1.0}};
    };

    QString reader = tr("No readers detected");
    if (!s.readers.isEmpty()) {
        reader = tr("Reader connected");
        if (s.selectedReader)
            reader += u": "_s + *s.selectedReader;
    }
    QString secureElement = tr("Secure Element");
    if (s.isCardPresent) {
        const std::optional<QString> serial = certSerial(s);
        secureElement = tr("SE present") + u' ' + (serial ? u'(' + *serial + u')' : QString());
    }
    const QString amount = s.isCardPresent ? tr("Amount: %1").arg(s.amount.value_or(QString())) : tr("Amount");
    // The order decides: without a card the status is "inactive" even if an audit is required;
    // with one, a required audit gives "warning" and otherwise it is "active".
    const QString amountStatus = !s.isCardPresent ? u"inactive"_s : s.isAuditRequired ? u"warning"_s : u"active"_s;

    // tap() compares against these keys, so a key renamed here must be renamed there too.
    return {
        make(u"reader"_s, u"usb"_s, reader, statusName(!s.readers.isEmpty())),
        make(u"secureElement"_s, u"sim_card"_s, secureElement, statusName(s.isCardPresent)),
        make(u"amount"_s, u"money"_s, amount, amountStatus),
        make(u"pin"_s, u"key"_s, s.isPinEntered ? tr("PIN entered - OK") : tr("Enter PIN"),
             statusName(s.isPinEntered), LoadingOperation::pinVerification),
        make(u"initialized"_s, u"folder"_s, s.isInitialized ? tr("Initialized") : tr("Not Initialized"),
             statusName(s.isInitialized), LoadingOperation::cardInitialization),
        make(u"configured"_s, u"settings"_s, s.isConfigured ? tr("Configured") : tr("Not Configured"),
             statusName(s.isConfigured)),
    };
}

// An unknown key gives an empty map, which tap() takes as nothing to do.
QVariantMap HomeStatusModel::row(const QString &key) const
{
    const QVariantList all = rows();
    for (const QVariant &r : all) {
        if (r.toMap().value(u"key"_s).toString() == key)
            return r.toMap();
    }
    return {};
}

void HomeStatusModel::tap(const QString &key)
{
    const QVariantMap tapped = row(key);
    // A row whose operation is running ignores taps until the state says that it has ended.
    if (tapped.isEmpty() || tapped.value(u"running"_s).toBool())
        return;
    const AppState &s = m_state;

    if (key == u"reader"_s) {
        if (s.readers.isEmpty()) {
            DialogService::showSnackBar(tr("No readers detected"));
            return;
        }
        Sheet sheet(u"usb"_s, tr("Card Readers"));
        sheet.info(u"check_circle"_s, u"success"_s,
                   QString::number(s.readers.size()) + u' ' + tr("Reader connected").toLower());
        sheet.divider();
        // selectedReader is optional; an empty one equals no name, so no reader is marked as
        // selected.
        for (const QString &name : s.readers)
            sheet.reader(name, s.selectedReader == name);
        sheet.divider();
        sheet.action(u"refresh"_s, tr("Refresh Readers"), u"refreshReaders"_s);
        Q_EMIT sheetRequested(sheet.toMap());
        return;
    }
    if (key == u"pin"_s) {
        startPinFlow();
        return;
    }
    // The reader row works without a card and has returned by now, as has the PIN row, whose
    // startPinFlow() does this check itself. The rows below describe the card and need one.
    if (!s.isCardPresent) {
        DialogService::showSnackBar(tr("Card not present"));
        return;
    }
    if (key == u"secureElement"_s) {
        Sheet sheet(u"sim_card"_s, tr("Card info"));
        sheet.labelValue(u"sim_card"_s, QString(), tr("Secure Element"), tr("SE present"), false, u"success"_s);
        // The state allows a card without certificate data, so the serial number, the TIN and the
        // validity dates are added only when their source is there.
        if (const std::optional<QString> serial = certSerial(s))
            sheet.labelValue(u"numbers"_s, QString(), tr("Serial Number"), *serial);
        if (s.seCertInfo)
            sheet.labelValue(u"badge"_s, QString(), tr("TIN"), text(s.seCertInfo->tin()));
        // "PIN Status" and "PIN ok" read the same in both languages.
        sheet.labelValue(u"key"_s, QString(), u"PIN Status"_s, s.isPinEntered ? u"PIN ok"_s : tr("PIN is not entered"),
                         false, s.isPinEntered ? u"success"_s : u"error"_s);
        if (s.seCertInfo) {
            sheet.labelValue(u"event"_s, QString(), tr("Certificate Valid From"), text(s.seCertInfo->validFrom()));
            sheet.labelValue(u"event_busy"_s, QString(), tr("Certificate Valid To"), text(s.seCertInfo->validTo()));
        }
        Q_EMIT sheetRequested(sheet.toMap());
    } else if (key == u"amount"_s) {
        Sheet sheet(u"money"_s, tr("Audit Info"));
        sheet.labelValue(u"money"_s, QString(), tr("Amount"), s.amount.value_or(u"N/A"_s));
        if (s.isAuditRequired)
            sheet.info(u"warning"_s, u"warning"_s, tr("Time for audit"));
        else
            sheet.info(u"check_circle"_s, u"success"_s, u"Ok"_s);
        Q_EMIT sheetRequested(sheet.toMap());
    } else if (key == u"initialized"_s) {
        if (s.isInitialized) {
            showEnvironmentSheet();
            return;
        }
        Sheet sheet(u"folder"_s, tr("Not Initialized"), u"warning"_s);
        sheet.info(u"warning"_s, u"warning"_s,
                   tr("This card has not been initialized yet. Initialization is required before the device can "
                      "process invoices."));
        sheet.divider();
        sheet.text(tr("Complete the following steps to initialize:"));
        sheet.step(1, pinStepText(s.isPinEntered), s.isPinEntered);
        // Always open, because this sheet is shown only while isInitialized is false.
        sheet.step(2,
                   tr("Connect to internet for automatic setup, or use Menu > Install Commands to load configuration "
                      "from file"),
                   false);
        Q_EMIT sheetRequested(sheet.toMap());
    } else if (key == u"configured"_s) {
        if (s.isConfigured) {
            showTaxRateSheet();
            return;
        }
        Sheet sheet(u"settings"_s, tr("Not Configured"), u"warning"_s);
        sheet.info(u"warning"_s, u"warning"_s,
                   tr("The device is not fully configured. Tax configuration is required before processing invoices."));
        sheet.divider();
        sheet.text(tr("Complete the following steps to configure:"));
        sheet.step(1, pinStepText(s.isPinEntered), s.isPinEntered);
        // A card can be initialized and still not configured, so this step may already be done,
        // while step 3 stays open as long as this sheet applies.
        sheet.step(2, s.isInitialized ? tr("Environment initialized")
                                      : tr("Initialize environment (connect online or install commands)"),
                   s.isInitialized);
        sheet.step(3, tr("Load tax configuration (automatic with internet, or via Install Commands)"), false);
        Q_EMIT sheetRequested(sheet.toMap());
    }
}

void HomeStatusModel::showEnvironmentSheet()
{
    QString parameters;
    try {
        parameters = services().readEnvParameters();
    } catch (...) {
        // No sheet; the failure is only logged, as by the toolkit's error hook.
        Logger::warning("AppStatus.environmentSheet: " + exceptionText(std::current_exception()));
        return;
    }
    Sheet sheet(u"folder"_s, tr("Environment"));
    sheet.labelValue(u"info"_s, QString(), u"Status"_s, tr("Initialized"), false, u"success"_s);
    sheet.divider();
    sheet.text(parameters, true);
    Q_EMIT sheetRequested(sheet.toMap());
}

void HomeStatusModel::showTaxRateSheet()
{
    TaxRatesText rates;
    try {
        // RegistryHomeServices throws when no tax-rate group is in force; the tap then leaves a
        // log line and no sheet.
        rates = services().activeTaxRates();
    } catch (...) {
        Logger::warning("AppStatus.taxRateSheet: " + exceptionText(std::current_exception()));
        return;
    }
    Sheet sheet(u"settings"_s, tr("Tax Rates"));
    sheet.labelValue(u"info"_s, QString(), u"Status"_s, tr("Configured"), false, u"success"_s);
    sheet.labelValue(u"event"_s, QString(), tr("Valid From"), rates.validFrom);
    sheet.divider();
    sheet.text(rates.rates, true);
    Q_EMIT sheetRequested(sheet.toMap());
}

void HomeStatusModel::selectReader(const QString &name)
{
    // A failing selection is only logged: the reader service keeps the state as it was.
    startDetached(services().selectReader(name), "AppStatus.selectReader");
}

void HomeStatusModel::refreshReaders()
{
    // The returned list is not used here: the reader row is built from m_state.readers, so new
    // readers show once a new state arrives.
    startDetached(services().getReaders(), "AppStatus.refreshReaders");
}

// A negative count means unknown: pinNotOK with -1 gives "PIN is incorrect", with 2 the text that
// names two attempts. The code is looked at first, so a locked card or another error is reported
// without the count.
QString HomeStatusModel::pinErrorMessage(ResponseCode code, int attempts)
{
    if (code == ResponseCode::cardLocked)
        return tr("Card is locked due to too many incorrect PIN attempts");
    if (code != ResponseCode::pinNotOK)
        return tr("Error verifying PIN");
    if (attempts < 0)
        return tr("PIN is incorrect");
    // tr() puts attempts in place of %n and picks the plural form from the installed translation.
    return tr("Wrong PIN code. %n attempt(s) remaining", nullptr, attempts);
}

void HomeStatusModel::setPinFlowState(PinFlowState state)
{
    if (state == m_pinFlowState)
        return;
    m_pinFlowState = state;
    Q_EMIT pinFlowStateChanged();
}

void HomeStatusModel::startPinFlow()
{
    if (!m_state.isCardPresent) {
        DialogService::showSnackBar(tr("Card not present"));
        return;
    }
    if (m_state.isPinEntered) {
        DialogService::showSnackBar(tr("PIN entered - OK"));
        return;
    }
    // One flow at a time. Each way out of runPinFlow() has to set idle while the model exists, or
    // later taps on the PIN row would end here.
    if (m_pinFlowState != PinFlowState::idle)
        return;
    // Set before the coroutine starts, so that a second tap during the card read finds the flow
    // busy.
    setPinFlowState(PinFlowState::readingAttempts);
    // The services are resolved once for the whole flow, which keeps to this object even if
    // setCurrent() puts in another one meanwhile.
    startDetached(runPinFlow(this, &services()), "AppStatus.pinFlow");
}

// Reads the remaining attempts, asks for the PIN, verifies it and then initializes the card with
// it. The model can be destroyed during a co_await, so the code goes through self and tests it
// after the wait before using it again; services is tested in the same way before each call.
QCoro::Task<> HomeStatusModel::runPinFlow(QPointer<HomeStatusModel> self, QPointer<HomeServices> services)
{
    std::optional<int> attempts;
    try {
        if (services)
            attempts = co_await services->getPinAttemptsRemaining();
    } catch (...) {
        attempts.reset(); // the dialog opens without a count and tries itself
    }
    if (!self)
        co_return;
    // An unknown count is an empty optional and does not equal 0, so the flow goes on to the
    // dialog; a known 0 ends it without asking for a PIN that could not succeed.
    if (attempts == 0) {
        self->setPinFlowState(PinFlowState::idle);
        DialogService::showSnackBar(tr("Card is locked due to too many incorrect PIN attempts"));
        co_return;
    }
    std::optional<QString> errorMessage;
    // Only a failed verification comes round again; a missing PIN, a locked card and an accepted
    // PIN each leave the loop.
    for (;;) {
        // Each round is a new dialog, closed by its host before the PIN comes back.
        self->setPinFlowState(PinFlowState::dialogOpen);
        const std::optional<QString> pin = co_await DialogService::showPinDialog(attempts, errorMessage);
        if (!self)
            co_return;
        // Without a PIN, or with the services gone, the flow ends without a message and nothing is
        // verified in this round.
        if (!pin || !services) {
            self->setPinFlowState(PinFlowState::idle);
            co_return;
        }
        self->setPinFlowState(PinFlowState::verifying);
        // A card pulled while the dialog was open answers with an error code, not a failure; a
        // failure all the same is an error to verify.
        PinVerificationResult result{ResponseCode::seCommunicationFailed, std::nullopt};
        // If this throws, result keeps its initial seCommunicationFailed, and the next dialog
        // shows "Error verifying PIN" without a count.
        try {
            result = co_await services->verifyPinWithResult(*pin);
        } catch (...) {
            Logger::warning("AppStatus.verifyPin: " + exceptionText(std::current_exception()));
        }
        if (!self)
            co_return;
        if (result.responseCode == ResponseCode::cardLocked) {
            // Set before the text dialog is awaited, so the flow does not count as busy while that
            // message is open.
            self->setPinFlowState(PinFlowState::idle);
            co_await DialogService::showTextDialog(tr("Card is locked due to too many incorrect PIN attempts"),
                                                   tr("Enter PIN"));
            co_return;
        }
        if (result.responseCode != ResponseCode::pinOK) {
            // Both values feed the next dialog: pinNotOK with 2 left opens it with the count 2 and
            // the matching message. Without a count, -1 selects the text that has no number.
            attempts = result.remainingAttempts;
            errorMessage = pinErrorMessage(result.responseCode, result.remainingAttempts.value_or(-1));
            continue;
        }
        self->setPinFlowState(PinFlowState::initializing);
        // Holds the exception back until the state is idle again; letting it out at once would
        // leave the flow in initializing and block the next one.
        std::exception_ptr failure;
        try {
            // Its progress and outcome reach the rows through the application state.
            if (services)
                co_await services->initialize(*pin);
        } catch (...) {
            failure = std::current_exception();
        }
        // The model may have gone during initialize(); a failure is still passed on below.
        if (self)
            self->setPinFlowState(PinFlowState::idle);
        if (failure)
            std::rethrow_exception(failure); // logged by the detached-task helper
        co_return;
    }
}

} // namespace korvena
