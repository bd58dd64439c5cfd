#include "services/card/secure_element_service.h"

#include "models/apdu/apdu_commands.h"
#include "models/apdu/apdu_exception.h"
#include "models/apdu/apdu_response.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/protocol_exception.h"
#include "data/app_state_manager.h"
#include "services/card/card_reader_service.h"
#include "services/env_service.h"
#include "services/notification/notification_service.h"
#include "services/service_locator.h"
#include "services/system/error_log_service.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <cstdio>

namespace korvena {

namespace {

// A ProtocolException passes unchanged; anything else becomes seCommunicationFailed. The failure is
// first reported with its place.
[[noreturn]] void failAs(const std::exception_ptr &error, const char *operation)
{
    ErrorHandler::logError(error, std::string("SecureElementService.") + operation);
    try {
        std::rethrow_exception(error);
    } catch (const ProtocolException &) {
        throw;
    } catch (...) {
        throw ProtocolException(ResponseCode::seCommunicationFailed);
    }
}

std::string statusHex(int statusWord)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(statusWord));
    return text;
}

std::string failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return exceptionText(e);
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

CardReaderService &SecureElementService::cardProxy() const
{
    return *serviceLocator().get<CardReaderService>();
}

CardSession SecureElementService::operationSession() const
{
    if (m_secureElement && m_session)
        return *m_session;
    const std::optional<CardSession> current = cardProxy().currentSession();
    if (!current)
        throw GeneralException("No card recognised in the selected reader");
    return *current;
}

QCoro::Task<ApduResponse> SecureElementService::send(CardSession session, Bytes apdu)
{
    // Looked up per exchange: a service restart replaces the card service.
    const std::shared_ptr<CardReaderService> reader = serviceLocator().get<CardReaderService>();
    co_return co_await reader->sendCommand(std::move(apdu), std::move(session));
}

void SecureElementService::logApduError(std::optional<std::string> errorCode, std::string message, bool warning,
                                        std::optional<Json> metadata)
{
    if (!serviceLocator().isRegistered<ErrorLogService>())
        return;
    auto write = [](std::optional<std::string> code, std::string text, bool isWarning,
                    std::optional<Json> meta) -> QCoro::Task<> {
        try {
            const std::shared_ptr<ErrorLogService> log = co_await serviceLocator().getAsync<ErrorLogService>();
            ErrorLogDetails details;
            details.errorCode = std::move(code);
            details.level = isWarning ? ErrorLogLevel::warning : ErrorLogLevel::error;
            details.metadata = std::move(meta);
            co_await log->logError("APDU_ERROR", std::move(text), std::move(details));
        } catch (...) {
            // The error log is best effort here; the card operation never sees its failure.
        }
    };
    startDetached(write(std::move(errorCode), std::move(message), warning, std::move(metadata)),
                  "SecureElementService.logApduError");
}

QCoro::Task<> SecureElementService::selectSecureElementApplet(CardSession session)
{
    ApduResponse answer;
    try {
        answer = co_await send(std::move(session), ApduCommands::selectSEApplet());
    } catch (...) {
        throw ProtocolException(ResponseCode::seCommunicationFailed);
    }
    if (!answer.isSuccess())
        throw ProtocolException(responseCodeForApduError(answer));
}

QCoro::Task<SecureElement> SecureElementService::readSecureElement()
{
    try {
        // The card in the reader now: what is read belongs to its session.
        const std::optional<CardSession> found = cardProxy().currentSession();
        if (!found)
            throw GeneralException("No card recognised in the selected reader");
        const CardSession session = *found;
        co_await selectSecureElementApplet(session);
        const ApduResponse version = co_await send(session, ApduCommands::seVersion());
        const ApduResponse amount = co_await send(session, ApduCommands::amountStatus());
        const ApduResponse certificate = co_await send(session, ApduCommands::exportCert());
        if (!version.isSuccess() && !amount.isSuccess() && !certificate.isSuccess()) {
            if (const std::optional<APDUErrors> error = certificate.error())
                throw APDUException(*error);
            throw GeneralException("Failed to read secure element: status " + statusHex(certificate.statusWord()));
        }
        SecureElement element = SecureElement::fromBytes(amount.data(), certificate.data(), version.data());
        m_secureElement = element;
        m_session = session;
        co_return element;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::optional<std::string> code;
        try {
            std::rethrow_exception(error);
        } catch (const APDUException &e) {
            code = APDUErrorsX::name(e.error());
        } catch (...) {
        }
        logApduError(code, "Failed to read secure element: " + failureText(error));
        failAs(error, "readSecureElement");
    }
}

QCoro::Task<ResponseCode> SecureElementService::verifyPin(QString pin)
{
    // A PIN goes only to the card read in its session; with nothing read there is no card for it.
    if (!m_secureElement || !m_session)
        co_return ResponseCode::seCommunicationFailed;
    co_return co_await verifyPinIn(*m_session, std::move(pin));
}

QCoro::Task<ResponseCode> SecureElementService::verifyPinIn(CardSession session, QString pin)
{
    try {
        co_await selectSecureElementApplet(session);
        if (!m_secureElement)
            co_return ResponseCode::seCommunicationFailed;
        Bytes encoded;
        try {
            encoded = m_secureElement->formatPin(pin.toStdString());
        } catch (const ArgumentError &) {
            co_return ResponseCode::seCommunicationFailed;
        }
        const ApduResponse answer = co_await send(session, ApduCommands::pinVerify(encoded));
        NotificationService &notifications = *serviceLocator().get<NotificationService>();
        if (answer.isSuccess()) {
            // Remembered for the card it was verified on, and only while that card stays read.
            if (m_secureElement && m_session == session)
                m_secureElement->pin = pin.toStdString();
            notifications.updateDeviceStatus({.smartCardInserted = std::nullopt, .smartCardConfigured = std::nullopt, .pinEntered = true, .readyToSign = true});
            co_return ResponseCode::pinOK;
        }
        const bool pinCached = m_secureElement && m_secureElement->pin && !m_secureElement->pin->empty();
        notifications.updateDeviceStatus({.smartCardInserted = std::nullopt, .smartCardConfigured = std::nullopt, .pinEntered = pinCached, .readyToSign = false});
        const std::string code = statusHex(answer.statusWord());
        const std::optional<APDUErrors> error = answer.error();
        auto attempts = [](int n) { return Json{{"attemptsRemaining", n}}; };
        switch (answer.statusWord()) {
        case 0x6310:
        case 0x6983:
            logApduError(code, "Card is locked due to too many incorrect PIN attempts");
            co_return ResponseCode::cardLocked;
        case 0x6302:
            logApduError(code, "Wrong PIN code", true);
            co_return ResponseCode::pinNotOK;
        case 0x6303:
            logApduError(code, "Wrong PIN size", true);
            co_return ResponseCode::pinNotOK;
        case 0x63C1:
            logApduError(code, "Wrong PIN code - 1 attempt remaining", false, attempts(1));
            co_return ResponseCode::pinNotOK;
        case 0x63C2:
            logApduError(code, "Wrong PIN code - 2 attempts remaining", true, attempts(2));
            co_return ResponseCode::pinNotOK;
        case 0x63C3:
            logApduError(code, "Wrong PIN code - 3 attempts remaining", true, attempts(3));
            co_return ResponseCode::pinNotOK;
        case 0x63C4:
            logApduError(code, "Wrong PIN code - 4 attempts remaining", true, attempts(4));
            co_return ResponseCode::pinNotOK;
        case 0x6301:
            logApduError(code, "PIN verification required", true);
            co_return ResponseCode::pinCodeRequired;
        default:
            logApduError(code, "PIN verification failed with APDU error: " + (error ? toString(*error) : std::string("null")));
            co_return responseCodeForApduError(answer);
        }
    } catch (const ProtocolException &e) {
        ErrorHandler::logError(e, "SecureElementService.verifyPin");
        co_return e.code();
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.verifyPin");
    }
    co_return ResponseCode::seCommunicationFailed;
}

QCoro::Task<PinVerificationResult> SecureElementService::verifyPinWithResult(QString pin)
{
    PinVerificationResult result;
    result.responseCode = co_await verifyPin(pin);
    if (result.responseCode == ResponseCode::pinNotOK)
        result.remainingAttempts = co_await getPinAttemptsRemaining();
    else if (result.responseCode == ResponseCode::cardLocked)
        result.remainingAttempts = 0;
    co_return result;
}

QCoro::Task<std::optional<int>> SecureElementService::getPinAttemptsRemaining()
{
    try {
        if (!m_secureElement)
            co_await readSecureElement();
        if (!m_secureElement || !m_secureElement->supportsGetPinAttemptCount())
            co_return std::nullopt;
        const CardSession session = operationSession();
        co_await selectSecureElementApplet(session);
        const ApduResponse answer = co_await send(session, ApduCommands::pinAttemptCount());
        if (answer.isSuccess() && !answer.data().empty())
            co_return static_cast<int>(answer.data().front());
        if (answer.statusWord() == 0x6310 || answer.statusWord() == 0x6983)
            co_return 0;
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.getPinAttemptsRemaining");
    }
    co_return std::nullopt;
}

QCoro::Task<AmountStatus> SecureElementService::getAmountStatus()
{
    try {
        if (!m_secureElement || !m_secureElement->pin || !m_session)
            throw ProtocolException(ResponseCode::seCommunicationFailed);
        const CardSession session = *m_session;
        co_await requireRememberedPin(session, ResponseCode::seCommunicationFailed);
        const ApduResponse answer = co_await send(session, ApduCommands::amountStatus());
        if (!answer.isSuccess())
            throw ProtocolException(responseCodeForApduError(answer));
        co_return AmountStatus::fromBytes(answer.data());
    } catch (...) {
        failAs(std::current_exception(), "getAmountStatus");
    }
}

QCoro::Task<SignInvoiceResult> SecureElementService::signInvoice(SignInvoiceRequest request)
{
    try {
        if (!m_secureElement || !m_secureElement->pin || m_secureElement->pin->empty() || !m_session)
            throw ProtocolException(ResponseCode::pinCodeRequired);
        co_return co_await signInvoiceWithRetry(*m_session, std::move(request), 0);
    } catch (...) {
        failAs(std::current_exception(), "signInvoice");
    }
}

QCoro::Task<SignInvoiceResult> SecureElementService::signInvoiceWithRetry(CardSession session,
                                                                          SignInvoiceRequest request, int attempt)
{
    co_await requireRememberedPin(session, ResponseCode::pinCodeRequired);
    const ApduResponse answer = co_await send(session, ApduCommands::signInvoice(request.commandData()));
    if (answer.isSuccess())
        co_return SignInvoiceResult::buildFrom(request.taxGroupRevision(), answer.data(), request.taxCategories());
    if (answer.statusWord() == 0x6301 && attempt == 0)
        co_return co_await signInvoiceWithRetry(std::move(session), std::move(request), 1);
    throw ProtocolException(responseCodeForApduError(answer));
}

QCoro::Task<SignInvoiceResult> SecureElementService::readLastInvoiceFromCard()
{
    try {
        if (!m_secureElement || !m_secureElement->pin || m_secureElement->pin->empty() || !m_session)
            throw ProtocolException(ResponseCode::pinCodeRequired);
        const CardSession session = *m_session;
        co_await requireRememberedPin(session, ResponseCode::pinCodeRequired);
        const ApduResponse answer = co_await send(session, ApduCommands::readLastInvoice());
        if (!answer.isSuccess())
            throw ProtocolException(responseCodeForApduError(answer));
        co_return SignInvoiceResult::buildFrom(0, answer.data(), {});
    } catch (...) {
        failAs(std::current_exception(), "readLastInvoiceFromCard");
    }
}

QCoro::Task<RsaPublicKey> SecureElementService::exportTaxCorePublicKey()
{
    try {
        const CardSession session = operationSession();
        co_await selectSecureElementApplet(session);
        const ApduResponse answer = co_await send(session, ApduCommands::exportTaxCorePublicKey());
        if (!answer.isSuccess())
            throw ProtocolException(responseCodeForApduError(answer));
        co_return bytesToRsaPublicKey(answer.data());
    } catch (...) {
        failAs(std::current_exception(), "exportTaxCorePublicKey");
    }
}

QCoro::Task<> SecureElementService::verifyCachedPinForAudit(CardSession session)
{
    const std::optional<ResponseCode> verified = co_await verifyRememberedPin(std::move(session));
    if (!verified)
        throw GeneralException("No PIN verified on the secure element");
    if (*verified != ResponseCode::pinOK)
        throw ProtocolException(*verified);
}

QCoro::Task<std::optional<ResponseCode>> SecureElementService::verifyRememberedPin(CardSession session)
{
    const AsyncLock::Guard turn = co_await m_automaticVerify.lock();
    // Asked again in its turn: the VERIFY before it may have been refused and the PIN forgotten.
    if (!m_secureElement || m_session != session || !m_secureElement->pin || m_secureElement->pin->empty())
        co_return std::nullopt;
    const std::string pin = *m_secureElement->pin;
    const ResponseCode verified = co_await verifyPinIn(session, QString::fromStdString(pin));
    // The card refused the PIN it had taken before (changed, or blocked meanwhile): not offered again.
    if (verified == ResponseCode::pinNotOK || verified == ResponseCode::cardLocked)
        forgetPin(pin);
    co_return verified;
}

QCoro::Task<> SecureElementService::requireRememberedPin(CardSession session, ResponseCode whenMissing)
{
    const std::optional<ResponseCode> verified = co_await verifyRememberedPin(std::move(session));
    if (!verified)
        throw ProtocolException(whenMissing);
    if (*verified != ResponseCode::pinOK)
        throw ProtocolException(*verified);
}

void SecureElementService::forgetPin(const std::string &pin)
{
    if (!m_secureElement || m_secureElement->pin != pin)
        return;
    m_secureElement->pin.reset();
    Logger::warning("[SecureElementService] The card refused the remembered PIN; it is forgotten until one is typed");
    try {
        // The environment's copy goes too, so that the next PIN typed is verified on the card.
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        if (env->hasEnvironment())
            env->setSecureElement(*m_secureElement);
        AppStateUpdate update;
        update.isPinEntered = false;
        update.isConfigured = false;
        AppStateManager::instance().updateAppState(update);
        serviceLocator().get<NotificationService>()->updateDeviceStatus(
            {.smartCardInserted = std::nullopt, .smartCardConfigured = std::nullopt, .pinEntered = false, .readyToSign = false});
    } catch (...) {
        ErrorHandler::logError(std::current_exception(), "SecureElementService.forgetPin");
    }
}

QCoro::Task<Bytes> SecureElementService::startAudit()
{
    const CardSession session = operationSession();
    co_await selectSecureElementApplet(session);
    co_await verifyCachedPinForAudit(session);
    const ApduResponse answer = co_await send(session, ApduCommands::startAudit());
    if (!answer.isSuccess())
        throw ProtocolException(responseCodeForApduError(answer));
    co_return Bytes(answer.data());
}

QCoro::Task<Bytes> SecureElementService::endAudit(Bytes proof)
{
    const CardSession session = operationSession();
    co_await selectSecureElementApplet(session);
    co_await verifyCachedPinForAudit(session);
    const ApduResponse answer = co_await send(session, ApduCommands::endAudit(proof));
    // A refused proof is a failure: the audit has not ended and the card's sum is not reset.
    if (!answer.isSuccess())
        throw ProtocolException(responseCodeForApduError(answer));
    co_return Bytes(answer.data());
}

QCoro::Task<CommandExecutionStatus> SecureElementService::forwardOne(CardSession session, Command command)
{
    co_await selectSecureElementApplet(session);
    const std::string payload = command.commandPayload();
    const ApduResponse answer =
        co_await send(session, ApduCommands::forwardDirective(Bytes(payload.begin(), payload.end())));
    CommandExecutionStatus status;
    status.commandId = command.commandId;
    status.success = answer.isSuccess();
    status.dateAndTime = DateTime::nowUtc();
    co_return status;
}

QCoro::Task<std::vector<CommandExecutionStatus>> SecureElementService::forwardCommand(std::vector<Command> commands)
{
    // All start at once: their selects queue at the lock in command order, the directives after them.
    struct Outcome
    {
        std::optional<CommandExecutionStatus> status;
        std::exception_ptr error;
        bool done = false;
    };
    auto outcomes = std::make_shared<std::vector<Outcome>>(commands.size());
    auto firstFailure = std::make_shared<std::exception_ptr>();
    // The directives were fetched for the card as read: they go to no other.
    const CardSession session = operationSession();
    auto run = [](SecureElementService *self, CardSession session, Command command,
                  std::shared_ptr<std::vector<Outcome>> results, std::size_t index,
                  std::shared_ptr<std::exception_ptr> first) -> QCoro::Task<> {
        try {
            (*results)[index].status = co_await self->forwardOne(std::move(session), std::move(command));
        } catch (...) {
            (*results)[index].error = std::current_exception();
            if (!*first)
                *first = std::current_exception();
        }
        (*results)[index].done = true;
    };
    std::vector<QCoro::Task<>> running;
    running.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i)
        running.push_back(run(this, session, commands[i], outcomes, i, firstFailure));
    for (QCoro::Task<> &task : running)
        co_await std::move(task);
    if (*firstFailure)
        std::rethrow_exception(*firstFailure);
    std::vector<CommandExecutionStatus> statuses;
    for (const Outcome &outcome : *outcomes)
        statuses.push_back(*outcome.status);
    co_return statuses;
}

QCoro::Task<AuthToken> SecureElementService::fetchToken(QString baseUrl, QString pin)
{
    try {
        // The plug-in presents the PIN to the card in the selected reader: only while that is the
        // card read, whose PIN this is.
        if (!m_session || cardProxy().currentSession() != m_session)
            throw GeneralException("The card read is no longer in the selected reader");
        const QString url = baseUrl + QStringLiteral("/api/v3/sdc/token");
        const QString body = co_await cardProxy().getToken(pin, url);
        const Json json = parseJson(body.toStdString());
        if (!json.is_object())
            throw FormatException("The token reply is not a JSON object");
        co_return AuthToken::fromJson(json);
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.fetchToken");
    }
    throw ProtocolException(ResponseCode::networkError);
}

void SecureElementService::dispose()
{
    m_secureElement.reset();
    m_session.reset();
}

} // namespace korvena
