/*
 * Brings the program up around an inserted card and takes it down again. The start launches the
 * card reading, local server, time service and log as detached work and reports success without
 * waiting for them. The card reading builds an offline environment without a PIN; a PIN entry
 * needs that environment, has the card verify the PIN, then goes online or falls back to stored
 * data. Services come from the service locator, and results reach the interface through the shared
 * AppStateManager. Shutdown stops what runs periodically and puts the published state back to its
 * defaults, except for the server flag.
 */
#include "services/initializer.h"

#include "data/app_state_manager.h"
#include "data/loading_operation.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/protocol_exception.h"
#include "services/card/card_reads.h"
#include "services/card/secure_element_service.h"
#include "services/taxcore/env_service.h"
#include "services/system/log_to_error_log.h"
#include "services/store/card_folder_recovery.h"
#include "services/store/signing_recovery.h"
#include "services/store/signings_of_another_card.h"
#include "services/registry/service_locator.h"
#include "services/system/connectivity_service.h"
#include "services/system/log_rotation_service.h"
#include "services/system/secure_storage_service.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "services/time_service.h"
#include "utils/date_time.h"
#include "utils/detached_task.h"
#include "utils/device_info.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// One instance for the whole process, created at first use. Its two hooks stay empty until
// setLocalServer is called, so the code that uses them tests each one before calling it.
Initializer::LocalServer &localServer()
{
    static Initializer::LocalServer server;
    return server;
}

// The tests run in this order so that neither optional is read while empty. An empty PIN string
// counts as no PIN.
bool holdsPin(const std::optional<SecureElement> &element)
{
    return element && element->pin && !element->pin->empty();
}

// Rethrowing is how the type behind the pointer is found, so error must not be null. Failures of
// another type give no code, and the caller chooses its own fallback: undefinedWarning for a PIN
// entry, networkError for the online step.
std::optional<ResponseCode> protocolCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProtocolException &e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

// Keeps the time service alive for as long as its start runs, whatever a restart does meanwhile.
QCoro::Task<> initializeTime(std::shared_ptr<TimeService> time)
{
    co_await time->initialize();
}

// Built outside the coroutines: g++ 12 cannot take string literals into an initializer list there.
Json startMetadata()
{
    return Json{{"version", "current"}, {"platform", DeviceInfo::platform()}};
}

Json shutdownMetadata()
{
    return Json{{"reason", "Services restarted"}, {"timestamp", DateTime::now().toIso8601()}};
}

QString pinFailedMessage(ResponseCode code)
{
    return u"PIN verification failed ("_s + QString::fromStdString(formattedCode(code)) + u")"_s;
}

// Asks env at the moment of the call, so it belongs after the steps that can change the
// configuration, such as findTaxConfig.
void publishFlags(EnvService &env)
{
    AppStateUpdate update;
    update.isInitialized = env.isEnvInitialized();
    update.isConfigured = env.isConfigured();
    AppStateManager::instance().updateAppState(update);
}

} // namespace

namespace {
// Takes the environment by value because it runs detached and can outlive initCard, whose local it
// was. The second step starts only after the first has finished, and is skipped when the first
// throws.
QCoro::Task<> completeSignings(Environment environment)
{
    co_await SigningsOfAnotherCard::takeOver(environment);
    co_await SigningRecovery::completeAnswered(environment.uidFolder);
}
} // namespace

// allOK means that the steps were started, not that they succeeded. A card that cannot be read
// shows later, in the published state and the error log.
QCoro::Task<ResponseCode> Initializer::init()
{
    startDetached(initCard(), "Initializer.initCard");
    initBackground();
    initTime();
    startDetached(initLogging(), "Initializer.initLogging");
    co_return ResponseCode::allOK;
}

// Reads the card, prepares its folders, builds the offline environment and publishes the result.
// The order matters: configureOffline needs the folders from initEnvironment and the key exported
// from the card.
QCoro::Task<> Initializer::initCard()
{
    // A local of the coroutine, so the hold lasts across every co_await until the end, the failure
    // path included.
    const CardReads::Hold reading = CardReads::hold();
    // A catch block cannot contain co_await, so the failure is kept here and written to the error
    // log after the try.
    std::exception_ptr failure;
    try {
        const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
        const SecureElement element = co_await card->readSecureElement();
        // Without a UID the card's folders could not be told apart: no usable secure element.
        if (!card->secureElement() || !element.certData.serialNumber || element.certData.serialNumber->empty()) {
            // The reason is logged here because the exception thrown next carries only a code.
            // That code then becomes the errorCode of the entry written at the end.
            ErrorHandler::logError(GeneralException("Failed to read secure element"), "Initializer.initCard");
            throw ProtocolException(ResponseCode::seCommunicationFailed);
        }
        // The serial number serves as the UID that names the card's folder; the test above
        // guarantees that it is present and not empty.
        const std::string uid = *element.certData.serialNumber;
        const std::string host = element.certData.host();

        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        (void)co_await env->initEnvironment(host, uid);
        const RsaPublicKey taxCoreKey = co_await card->exportTaxCorePublicKey();
        const Environment environment = co_await env->configureOffline(taxCoreKey, element);
        // Only files of earlier runs are touched, so this may run beside signing.
        startDetached(recoverCardFolderInBackground(environment.uidFolder, taxCoreKey), "Initializer.recoverCardFolder");
        // Signings the card answered before a stop, or in the session of a card it replaced
        // unnoticed, are stored; no PIN is needed for that.
        startDetached(completeSignings(environment), "Initializer.completeSignings");

        // The card service is asked again after the waits, since its element may have changed
        // meanwhile. If it has none, the element read above supplies the certificate, amount and
        // version, and the PIN counts as not entered.
        const std::optional<SecureElement> &cached = card->secureElement();
        const SecureElement &current = cached ? *cached : element;
        AppStateUpdate update;
        update.isInitialized = env->isEnvInitialized();
        update.isConfigured = env->isConfigured();
        update.isCardPresent = true;
        update.seCert = std::make_shared<const CertData>(current.certData);
        update.isPinEntered = holdsPin(cached);
        update.amount = QString::fromStdString(current.amountStatus.displayText());
        // A sum of 0 publishes false; any sum above it publishes true.
        update.isAuditRequired = current.amountStatus.sum > 0;
        update.seVersion = QString::fromStdString(current.version);
        AppStateManager::instance().updateAppState(update);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // Reached only after a failure, as success returns inside the try.
    ErrorHandler::logError(failure, "Initializer.initCard");
    ErrorLogDetails details;
    if (const std::optional<ResponseCode> code = protocolCode(failure))
        details.errorCode = formattedCode(*code);
    // Named: g++ 12 destroys temporary arguments of a co_await'ed call twice.
    std::string category = "INITIALIZATION_ERROR";
    std::string message = "Card initialization failed: " + exceptionText(failure);
    co_await logToErrorLog(std::move(category), std::move(message), std::move(details));
    // All four flags go down whatever step failed, so a card that is inserted but cannot be read
    // is published as absent.
    AppStateUpdate update;
    update.isInitialized = false;
    update.isConfigured = false;
    update.isCardPresent = false;
    update.isPinEntered = false;
    AppStateManager::instance().updateAppState(update);
}

// Call it before init: the start hook is looked at once per init, and one set later waits for the
// next.
void Initializer::setLocalServer(LocalServer server)
{
    localServer() = std::move(server);
}

void Initializer::initBackground()
{
    if (localServer().start)
        startDetached(localServer().start(), "BackgroundService.run");
}

// The catch covers a failed lookup of the service. A failure while the time service starts belongs
// to the detached task and does not arrive here.
void Initializer::initTime()
{
    try {
        startDetached(initializeTime(serviceLocator().get<TimeService>()), "TimeService.initialize");
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "Initializer.initTime");
    }
}

// A failure is logged and goes no further, so the program runs without its start entry.
QCoro::Task<> Initializer::initLogging()
{
    try {
        const std::shared_ptr<LogRotationService> lifecycle = co_await serviceLocator().getAsync<LogRotationService>();
        co_await lifecycle->info(startMetadata());
    } catch (...) {
        ErrorHandler::logError(
            GeneralException("Failed to initialize log rotation service: " + exceptionText(std::current_exception())),
            "Initializer.init");
    }
}

// Takes one of two roads: without a valid environment the card verifies the PIN, with one the PIN
// is only compared with the verified one. The exception for a missing environment reaches the
// caller when it awaits the task.
QCoro::Task<ResponseCode> Initializer::initialize(QString pin)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    if (!env->hasEnvironment())
        throw GeneralException("Env is not initialized");
    if (!env->currentEnv().isValid())
        co_return co_await initializeWithPin(pin);

    // A valid environment holds a verified PIN: the card is not asked again.
    const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
    const std::optional<SecureElement> &cached = card->secureElement();
    // The environment's PIN counts only while the card service holds no element.
    std::optional<std::string> verifiedPin = env->currentEnv().secureElement.pin;
    if (cached) {
        AppStateUpdate update;
        update.isPinEntered = holdsPin(cached);
        update.isInitialized = env->isEnvInitialized();
        update.isConfigured = env->isConfigured();
        AppStateManager::instance().updateAppState(update);
        // The card service's value wins even when it is empty: the comparison below then answers
        // pinNotOK to every entry.
        verifiedPin = cached->pin;
    }
    // Only the PIN the card accepted opens the device; any other is refused like a wrong one.
    if (!verifiedPin || *verifiedPin != pin.toStdString())
        co_return ResponseCode::pinNotOK;
    // Runs detached, so the PIN answer does not wait for the network. Without a cached element
    // there is no endpoint to ask, and the refresh is left out.
    if (cached)
        refreshTokenInBackground(QString::fromStdString(cached->certData.apiEndpoint()), pin);
    co_return ResponseCode::allOK;
}

// Verifies the PIN on the card, settles open signings, tries the online setup and then runs the
// offline steps in every case. Each co_return comes after completeOperation, so the operation
// started here does not stay open in the interface.
QCoro::Task<ResponseCode> Initializer::initializeWithPin(QString pin)
{
    AppStateManager &state = AppStateManager::instance();
    const QString &operation = cardInitializationOperation;
    state.startOperation(operation, LoadingOperation::cardInitialization, u"Reading card information..."_s);

    const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
    // Once a PIN is held, a different one is refused here without asking the card. The same PIN,
    // or the first one entered, goes on to verifyPin.
    if (holdsPin(card->secureElement()) && *card->secureElement()->pin != pin.toStdString()) {
        state.completeOperation(operation, false, pinFailedMessage(ResponseCode::pinNotOK));
        co_return ResponseCode::pinNotOK;
    }

    std::exception_ptr failure;
    try {
        state.updateProgress(operation, u"Verifying PIN..."_s, 0.1);
        // The card's success code is pinOK, while this method answers allOK at its end. Any other
        // code from the card goes back to the caller unchanged.
        const ResponseCode code = co_await card->verifyPin(pin);
        if (code != ResponseCode::pinOK) {
            state.completeOperation(operation, false, pinFailedMessage(code));
            co_return code;
        }

        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        // The environment was built before the PIN was known; it takes the verified card data.
        if (const std::optional<SecureElement> &verified = card->secureElement())
            env->setSecureElement(*verified);
        // Published before the steps that can be slow or fail. A later failure does not take it
        // back, because the card has accepted the PIN.
        AppStateUpdate pinEntered;
        pinEntered.isPinEntered = holdsPin(card->secureElement());
        state.updateAppState(pinEntered);
        // With the PIN the card can tell what it signed last: what a stop left undecided is
        // settled, and a gap in its counter told, before the device is ready to sign again.
        if (env->hasEnvironment()) {
            // A copy, because currentEnv returns a reference into the service and a reset during
            // the wait would leave it dangling.
            const Environment cardEnvironment = env->currentEnv();
            co_await SigningRecovery::settle(cardEnvironment, true);
        }

        // Online failures still leave a working device: the offline steps below run either way and
        // the outbox is delivered later; the PIN answer names the online failure.
        std::exception_ptr onlineFailure;
        const bool connected = co_await serviceLocator().get<ConnectivityService>()->isConnected();
        if (connected) {
            state.updateProgress(operation, u"Connecting to services..."_s, 0.5);
            try {
                const QString endpoint = QString::fromStdString(card->secureElement()->certData.apiEndpoint());
                co_await initializeOnline(endpoint, pin);
            } catch (...) {
                onlineFailure = std::current_exception();
            }
        } else {
            state.updateProgress(operation, u"Loading local configuration..."_s, 0.5);
        }
        if (!connected || onlineFailure) {
            // Needed only when the online step did not run or did not finish, since a completed
            // one has already set the client up. A false result is just logged, and the device
            // goes on without the client.
            const bool restored = co_await serviceLocator().get<TaxCoreService>()->tryRestoreFromCache();
            Logger::debug(std::string("[Initializer.initialize] back-end client restored from cache: ")
                          + (restored ? "true" : "false"));
        }

        (void)env->findTaxConfig();
        // A configuration file cut short would otherwise only show as refused invoices.
        env->reportConfigurationProblem();
        publishFlags(*env);
        // Also reached after an online failure, so that waiting packages are sent once the network
        // is back. A failed start of the synchronisation does not change the PIN answer.
        if (env->isConfigured()) {
            try {
                co_await serviceLocator().get<OutboxSyncService>()->startPeriodicSync();
            } catch (...) {
                Logger::debug("[Initializer.initialize] periodic synchronisation: "
                              + exceptionText(std::current_exception()));
            }
        }
        // Raised only now, after the offline steps. The handler below turns it into the answer: a
        // lost connection ends as networkError although the configuration is loaded and the
        // periodic synchronisation may be running.
        if (onlineFailure)
            std::rethrow_exception(onlineFailure);

        state.completeOperation(operation, true, u"Card initialized successfully"_s);
        co_return ResponseCode::allOK;
    } catch (...) {
        failure = std::current_exception();
    }

    ErrorHandler::logError(failure, "Initializer.initialize");
    // Guarded separately, so that a failure while reporting still lets the method return its code.
    try {
        state.completeOperation(operation, false,
                                u"Initialization failed: "_s + QString::fromStdString(exceptionText(failure)));
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "Initializer.initialize");
    }
    co_return protocolCode(failure).value_or(ResponseCode::undefinedWarning);
}

// Gets a usable token, sets up the back-end client and processes the start commands. Whatever
// fails leaves here as a ProtocolException, so the caller can always derive a code from it.
QCoro::Task<> Initializer::initializeOnline(QString apiEndpoint, QString pin)
{
    std::exception_ptr failure;
    try {
        // Read once before any wait, so that the token lookup and the setup name the same card
        // even if another is read meanwhile.
        const std::optional<TokenOwner> owner = TaxCoreService::currentCard();
        if (!owner)
            throw GeneralException("No card read");
        // A PIN entry earns a refused token one renewal again.
        TaxCoreService::allowTokenRenewal();
        const std::shared_ptr<SecureStorageService> storage = serviceLocator().get<SecureStorageService>();
        std::optional<AuthToken> token = co_await storage->getToken(*owner);
        // A stored token that has not expired is used again, without a request. Otherwise the old
        // one is deleted first, so it is not left in storage if the fetch fails.
        if (!token || token->isTokenExpired()) {
            co_await storage->deleteToken();
            token = co_await serviceLocator().get<SecureElementService>()->fetchToken(apiEndpoint, pin);
        }
        const std::shared_ptr<TaxCoreService> taxCore = serviceLocator().get<TaxCoreService>();
        // token holds a value here: either the stored one passed the test or fetchToken returned
        // one, as its failure leaves the try.
        co_await taxCore->setup(*token, *owner);
        // A false result is logged and the setup goes on. findTaxConfig comes after the commands
        // so that the environment takes up rates they may have stored.
        const bool commandsDone = co_await taxCore->processOnStartInitCommands();
        if (!commandsDone)
            ErrorHandler::logError(GeneralException("Failed to notify TaxCore online, but continuing initialization"),
                                   "Initializer.initializeOnline");
        (void)serviceLocator().get<EnvService>()->findTaxConfig();
        const std::shared_ptr<OutboxSyncService> sync = serviceLocator().get<OutboxSyncService>();
        // On a first PIN entry the synchronisation is usually not running yet, and
        // initializeWithPin starts it later. When it already runs, the new token is put to use at
        // once instead of at the next period.
        if (sync->isRunning())
            startDetached(sync->syncNow(), "OutboxSyncService.syncNow");
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    ErrorHandler::logError(failure, "Initializer.initializeOnline");
    // A failure with a code passes unchanged, so the caller can tell a card error from a network
    // one; the rest become networkError below.
    if (protocolCode(failure))
        std::rethrow_exception(failure);
    throw ProtocolException(ResponseCode::networkError);
}

namespace {
// Unlike initializeOnline it fetches a new token without looking at the stored one. No connection
// or no card ends it silently, and a failure is left to the detached task. The arguments are taken
// by value because the caller has returned by then.
QCoro::Task<> refreshToken(QString apiEndpoint, QString pin)
{
    const bool connected = co_await serviceLocator().get<ConnectivityService>()->isConnected();
    if (!connected)
        co_return;
    // The token belongs to the card that fetched it, whatever is read when the fetch ends.
    const std::optional<TokenOwner> owner = TaxCoreService::currentCard();
    if (!owner)
        co_return;
    TaxCoreService::allowTokenRenewal();
    const AuthToken token = co_await serviceLocator().get<SecureElementService>()->fetchToken(apiEndpoint, pin);
    co_await serviceLocator().get<TaxCoreService>()->setup(token, *owner);
    const std::shared_ptr<OutboxSyncService> sync = serviceLocator().get<OutboxSyncService>();
    if (sync->isRunning())
        startDetached(sync->syncNow(), "OutboxSyncService.syncNow");
}
} // namespace

void Initializer::refreshTokenInBackground(QString apiEndpoint, QString pin)
{
    startDetached(refreshToken(std::move(apiEndpoint), std::move(pin)), "Initializer._refreshTokenInBackground");
}

// Each step has its own try, so one that fails does not keep the later ones from running. Failures
// go to the debug log only, and the caller is not told.
QCoro::Task<> Initializer::shutdown()
{
    try {
        const std::shared_ptr<LogRotationService> lifecycle = co_await serviceLocator().getAsync<LogRotationService>();
        co_await lifecycle->warning(shutdownMetadata());
    } catch (...) {
        Logger::debug("[Initializer.shutdown] lifecycle entry: " + exceptionText(std::current_exception()));
    }
    try {
        // Shutdown can come before the service was registered; there is nothing to stop then.
        if (serviceLocator().isRegistered<OutboxSyncService>()) {
            const std::shared_ptr<OutboxSyncService> sync = serviceLocator().get<OutboxSyncService>();
            if (sync->isRunning())
                sync->stopPeriodicSync();
        }
    } catch (...) {
        Logger::debug("[Initializer.shutdown] synchronisation: " + exceptionText(std::current_exception()));
    }
    try {
        serviceLocator().get<TimeService>()->dispose();
    } catch (...) {
        Logger::debug("[Initializer.shutdown] time service: " + exceptionText(std::current_exception()));
    }
    try {
        // The local server is not stopped here: its flag stays true, or the Home tab would say
        // "Not Running" while it answers.
        AppState fresh;
        // The first test keeps an empty hook from being called and gives false. The other fields
        // keep the defaults of a new AppState, so the card and PIN flags of the old session do not
        // survive.
        fresh.isServerRunning = localServer().isRunning && localServer().isRunning();
        AppStateManager::instance().setAppState(fresh);
    } catch (...) {
        Logger::debug("[Initializer.shutdown] state: " + exceptionText(std::current_exception()));
    }
}

} // namespace korvena
