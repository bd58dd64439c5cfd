#include "services/card/secure_element_service.h"

#include "models/apdu/apdu_commands.h"
#include "models/apdu/apdu_exception.h"
#include "models/apdu/apdu_response.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/protocol_exception.h"
#include "data/app_state_manager.h"
#include "services/card/card_reader_service.h"
#include "services/system/log_to_error_log.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/system/error_log_service.h"
#include "utils/detached_task.h"
#include "utils/error_handler.h"
#include "utils/logger.h"
#include "utils/text.h"

#include <cstdio>
#include <utility>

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

// The card side of the operations below. Each runs inside one card operation on the card worker,
// so it sends and reads answers only; what the answers mean is decided on the event loop.

// Selects the fiscal applet: a failed exchange is seCommunicationFailed, a refusal its own code.
void selectApplet(const CardOperation &card)
{
    ApduResponse answer;
    try {
        answer = card.send(ApduCommands::selectSEApplet());
    } catch (...) {
        throw ProtocolException(ResponseCode::seCommunicationFailed);
    }
    if (!answer.isSuccess())
        throw ProtocolException(responseCodeForApduError(answer));
}

// Select and VERIFY PIN; without an encoded PIN only the select goes out.
// A failed VERIFY exchange is seCommunicationFailed.
std::optional<ApduResponse> verifyOnCard(const CardOperation &card, const std::optional<Bytes> &encodedPin)
{
    selectApplet(card);
    if (!encodedPin)
        return std::nullopt;
    try {
        return card.send(ApduCommands::pinVerify(*encodedPin));
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.verifyPin");
        throw ProtocolException(ResponseCode::seCommunicationFailed);
    }
}

bool verified(const std::optional<ApduResponse> &verification)
{
    return verification && verification->isSuccess();
}

// A PIN check, then one command when it passed.
struct CheckedAnswer
{
    std::optional<ApduResponse> verification;
    std::optional<ApduResponse> answer;
};

CheckedAnswer afterPinOnCard(const CardOperation &card, const std::optional<Bytes> &encodedPin, const Bytes &command)
{
    CheckedAnswer result;
    result.verification = verifyOnCard(card, encodedPin);
    if (verified(result.verification))
        result.answer = card.send(command);
    return result;
}

// The audit commands select once more before their PIN check.
CheckedAnswer auditCommandOnCard(const CardOperation &card, const std::optional<Bytes> &encodedPin,
                                 const Bytes &command)
{
    selectApplet(card);
    return afterPinOnCard(card, encodedPin, command);
}

// Runs the body as one card operation on the card of the session only. Looked up per operation:
// a service restart replaces the card service.
template<typename F, typename T = std::invoke_result_t<F &, CardOperation &>>
QCoro::Task<T> onCard(CardSession session, F body, std::function<void()> overdue = nullptr)
{
    const std::shared_ptr<CardReaderService> reader = serviceLocator().get<CardReaderService>();
    auto operation = reader->runOperation(std::move(body), std::move(session), std::move(overdue));
    co_return co_await std::move(operation);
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

std::optional<Bytes> SecureElementService::encodedPin(const std::string &pin) const
{
    if (!m_secureElement)
        return std::nullopt;
    try {
        return m_secureElement->formatPin(pin);
    } catch (const ArgumentError &) {
        return std::nullopt;
    }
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

QCoro::Task<SecureElement> SecureElementService::readSecureElement()
{
    try {
        struct Answers
        {
            ApduResponse version;
            ApduResponse amount;
            ApduResponse certificate;
        };
        // The card in the reader now: what is read belongs to its session.
        const std::optional<CardSession> found = cardProxy().currentSession();
        if (!found)
            throw GeneralException("No card recognised in the selected reader");
        const CardSession session = *found;
        auto operation = onCard(session, [](CardOperation &card) {
            selectApplet(card);
            Answers read;
            read.version = card.send(ApduCommands::seVersion());
            read.amount = card.send(ApduCommands::amountStatus());
            read.certificate = card.send(ApduCommands::exportCert());
            return read;
        });
        const Answers answers = co_await std::move(operation);
        const ApduResponse &version = answers.version;
        const ApduResponse &amount = answers.amount;
        const ApduResponse &certificate = answers.certificate;
        if (!version.isSuccess() && !amount.isSuccess() && !certificate.isSuccess()) {
            if (const std::optional<APDUErrors> error = certificate.error())
                throw APDUException(*error);
            throw GeneralException("Failed to read secure element: status " + statusHex(certificate.statusWord()));
        }
        SecureElement element = SecureElement::fromBytes(amount.data(), certificate.data(), version.data());
        if (m_pinTriesLeft && element.certData.serialNumber != std::optional<std::string>(m_pinTriesLeft->first))
            m_pinTriesLeft.reset();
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
    try {
        const CardSession session = *m_session;
        const std::optional<Bytes> encoded = encodedPin(pin.toStdString());
        auto operation = onCard(session, [encoded](CardOperation &card) { return verifyOnCard(card, encoded); });
        const std::optional<ApduResponse> answer = co_await std::move(operation);
        co_return pinAnswered(pin.toStdString(), answer, session);
    } catch (const ProtocolException &e) {
        ErrorHandler::logError(e, "SecureElementService.verifyPin");
        co_return e.code();
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.verifyPin");
    }
    co_return ResponseCode::seCommunicationFailed;
}

ResponseCode SecureElementService::pinAnswered(const std::string &pin, const std::optional<ApduResponse> &verification,
                                               const CardSession &session)
{
    if (!verification)
        return ResponseCode::seCommunicationFailed;
    const ApduResponse &answer = *verification;
    // The card read is the one that answered; else nothing is noted for the card read since.
    const bool sameCard = m_secureElement && m_session == session;
    switch (sameCard ? answer.statusWord() : 0) {
    case 0x9000:
        notePinTriesLeft(std::nullopt); // a right PIN gives the card all its tries back
        break;
    case 0x6310:
    case 0x6983:
        notePinTriesLeft(0);
        break;
    default:
        if ((answer.statusWord() & 0xFFF0) == 0x63C0)
            notePinTriesLeft(answer.statusWord() & 0x000F);
    }
    NotificationService &notifications = *serviceLocator().get<NotificationService>();
    if (answer.isSuccess()) {
        // Remembered for the card it was verified on, and only while that card stays read.
        if (sameCard)
            m_secureElement->pin = pin;
        notifications.updateDeviceStatus({.smartCardInserted = std::nullopt, .smartCardConfigured = std::nullopt, .pinEntered = true, .readyToSign = true});
        return ResponseCode::pinOK;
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
        return ResponseCode::cardLocked;
    case 0x6302:
        logApduError(code, "Wrong PIN code", true);
        return ResponseCode::pinNotOK;
    case 0x6303:
        logApduError(code, "Wrong PIN size", true);
        return ResponseCode::pinNotOK;
    case 0x63C1:
        logApduError(code, "Wrong PIN code - 1 attempt remaining", false, attempts(1));
        return ResponseCode::pinNotOK;
    case 0x63C2:
        logApduError(code, "Wrong PIN code - 2 attempts remaining", true, attempts(2));
        return ResponseCode::pinNotOK;
    case 0x63C3:
        logApduError(code, "Wrong PIN code - 3 attempts remaining", true, attempts(3));
        return ResponseCode::pinNotOK;
    case 0x63C4:
        logApduError(code, "Wrong PIN code - 4 attempts remaining", true, attempts(4));
        return ResponseCode::pinNotOK;
    case 0x6301:
        logApduError(code, "PIN verification required", true);
        return ResponseCode::pinCodeRequired;
    default:
        logApduError(code, "PIN verification failed with APDU error: " + (error ? toString(*error) : std::string("null")));
        return responseCodeForApduError(answer);
    }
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
        auto operation = onCard(operationSession(), [](CardOperation &card) {
            selectApplet(card);
            return card.send(ApduCommands::pinAttemptCount());
        });
        const ApduResponse answer = co_await std::move(operation);
        if (answer.isSuccess() && !answer.data().empty()) {
            notePinTriesLeft(static_cast<int>(answer.data().front()));
            co_return static_cast<int>(answer.data().front());
        }
        if (answer.statusWord() == 0x6310 || answer.statusWord() == 0x6983) {
            notePinTriesLeft(0);
            co_return 0;
        }
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.getPinAttemptsRemaining");
    }
    co_return std::nullopt;
}

SecureElementService::RememberedPin SecureElementService::cachedPin(ResponseCode missing) const
{
    if (!m_secureElement || !m_session || !m_secureElement->pin || m_secureElement->pin->empty())
        throw ProtocolException(missing);
    return {*m_session, encodedPin(*m_secureElement->pin)};
}

void SecureElementService::checkPin(const std::optional<ApduResponse> &verification, const CardSession &session)
{
    const std::string pin = m_secureElement && m_secureElement->pin ? *m_secureElement->pin : std::string();
    const ResponseCode code = pinAnswered(pin, verification, session);
    // The card refused the PIN it had taken before (changed, blocked meanwhile, or another card
    // swapped in unnoticed): not offered again, and the card is read anew, so that the PIN typed
    // next goes to the card the status shows.
    if ((code == ResponseCode::pinNotOK || code == ResponseCode::cardLocked) && m_session == session) {
        forgetPin(pin);
        cardProxy().cardMayHaveLeft(session);
    }
    if (code != ResponseCode::pinOK)
        throw ProtocolException(code);
}

void SecureElementService::forgetPin(const std::string &pin)
{
    if (!m_secureElement || m_secureElement->pin != pin)
        return;
    m_secureElement->pin.reset();
    Logger::warning("[SecureElementService] The card refused the remembered PIN; it is forgotten until one is typed");
    try {
        // The environment's copy goes too, so that the next PIN typed is verified on the card.
        if (m_pinForgotten)
            m_pinForgotten(*m_secureElement);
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

Bytes SecureElementService::checkedData(const std::optional<ApduResponse> &verification,
                                        const std::optional<ApduResponse> &answer, const CardSession &session)
{
    checkPin(verification, session);
    if (!answer->isSuccess())
        throw ProtocolException(responseCodeForApduError(*answer));
    return answer->data();
}

std::optional<int> SecureElementService::knownPinTriesLeft() const
{
    if (!m_pinTriesLeft || !m_secureElement
        || m_secureElement->certData.serialNumber != std::optional<std::string>(m_pinTriesLeft->first))
        return std::nullopt;
    return m_pinTriesLeft->second;
}

void SecureElementService::notePinTriesLeft(std::optional<int> tries)
{
    if (!tries || !m_secureElement || !m_secureElement->certData.serialNumber) {
        m_pinTriesLeft.reset();
        return;
    }
    m_pinTriesLeft.emplace(*m_secureElement->certData.serialNumber, *tries);
}

QCoro::Task<AmountStatus> SecureElementService::getAmountStatus()
{
    try {
        AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
        const RememberedPin remembered = cachedPin(ResponseCode::seCommunicationFailed);
        auto operation = onCard(remembered.session, [pin = remembered.pin](CardOperation &card) {
            return afterPinOnCard(card, pin, ApduCommands::amountStatus());
        });
        const CheckedAnswer answers = co_await std::move(operation);
        const Bytes data = checkedData(answers.verification, answers.answer, remembered.session);
        // As after a signature: the next operation goes to the card before this answer is used.
        turn.handOver();
        co_return AmountStatus::fromBytes(data);
    } catch (...) {
        failAs(std::current_exception(), "getAmountStatus");
    }
}

QCoro::Task<SecureElementService::AuditStart> SecureElementService::readAmountAndStartAudit()
{
    // The card's sum and limit go to the back end with START AUDIT's answer: nothing may be signed
    // between the two, or the back end finds them differ from the card's.
    const AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
    const RememberedPin remembered = cachedPin(ResponseCode::seCommunicationFailed);
    struct Answers
    {
        CheckedAnswer amount;
        std::optional<CheckedAnswer> start;
    };
    auto operation = onCard(remembered.session, [pin = remembered.pin](CardOperation &card) {
        Answers answers;
        answers.amount = afterPinOnCard(card, pin, ApduCommands::amountStatus());
        if (answers.amount.answer && answers.amount.answer->isSuccess())
            answers.start = auditCommandOnCard(card, pin, ApduCommands::startAudit());
        return answers;
    });
    Answers answers;
    try {
        answers = co_await std::move(operation);
    } catch (...) {
        failAs(std::current_exception(), "getAmountStatus");
    }
    AuditStart result;
    try {
        result.amount =
            AmountStatus::fromBytes(checkedData(answers.amount.verification, answers.amount.answer,
                                                remembered.session));
    } catch (...) {
        failAs(std::current_exception(), "getAmountStatus");
    }
    result.started = checkedData(answers.start->verification, answers.start->answer, remembered.session);
    co_return result;
}

QCoro::Task<SignInvoiceResult> SecureElementService::signInvoice(SignInvoiceRequest request,
                                                                 SignatureAnswered answered,
                                                                 std::function<void()> overdue)
{
    try {
        // Behind a refused PIN a queued signing finds it forgotten and sends nothing.
        AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
        const RememberedPin remembered = cachedPin(ResponseCode::pinCodeRequired);
        const std::optional<std::string> uid = m_secureElement->certData.serialNumber;
        struct Answers
        {
            std::vector<std::optional<ApduResponse>> verifications;
            std::optional<ApduResponse> signature;
            bool byAnotherCard = false;
        };
        // A card that asks for its PIN again (6301) gets it once more, with the same command.
        // Checked on the card's thread, in the order the card signs, so that the journal records
        // with the answer itself whose signature it is.
        auto operation = onCard(remembered.session, [pin = remembered.pin, data = request.commandData(),
                                                     answered = std::move(answered), uid,
                                                     counters = m_counters](CardOperation &card) {
            Answers answers;
            for (int attempt = 0; attempt < 2; ++attempt) {
                answers.verifications.push_back(verifyOnCard(card, pin));
                if (!verified(answers.verifications.back()))
                    break;
                answers.signature = card.send(ApduCommands::signInvoice(data));
                if (answers.signature->statusWord() != 0x6301)
                    break;
            }
            if (answers.signature && answers.signature->isSuccess() && uid) {
                const std::optional<std::int32_t> counter = SignInvoiceResult::totalCounterIn(answers.signature->data());
                answers.byAnotherCard = counter && !counters->countsOn(*uid, *counter);
            }
            if (answers.signature && answered)
                answered(*answers.signature, answers.byAnotherCard);
            return answers;
        }, std::move(overdue));
        // A slow card keeps the PIN turn: the signings behind this one wait for the card too, and
        // none presents the PIN before this one's answer to it is checked.
        const Answers answers = co_await std::move(operation);
        for (const std::optional<ApduResponse> &verification : answers.verifications)
            checkPin(verification, remembered.session);
        // The PIN passed: the next operation's exchanges go to the card now, before this
        // signature is made use of and the reply built (otherwise the card waits for that).
        turn.handOver();
        const ApduResponse &answer = *answers.signature;
        if (!answer.isSuccess())
            throw ProtocolException(responseCodeForApduError(answer));
        if (answers.byAnotherCard) {
            signedByAnotherCard(remembered.session, SignInvoiceResult::totalCounterIn(answer.data()).value_or(0));
            throw ProtocolException(ResponseCode::seCommunicationFailed);
        }
        co_return SignInvoiceResult::buildFrom(request.taxGroupRevision(), answer.data(), request.taxCategories());
    } catch (...) {
        failAs(std::current_exception(), "signInvoice");
    }
}

QCoro::Task<std::optional<Bytes>> SecureElementService::readLastInvoiceAnswer()
{
    try {
        const AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
        const RememberedPin remembered = cachedPin(ResponseCode::pinCodeRequired);
        auto operation = onCard(remembered.session, [pin = remembered.pin](CardOperation &card) {
            return afterPinOnCard(card, pin, ApduCommands::readLastInvoice());
        });
        const CheckedAnswer answers = co_await std::move(operation);
        if (verified(answers.verification) && answers.answer && answers.answer->statusWord() == 0x6A88)
            co_return std::nullopt;
        co_return checkedData(answers.verification, answers.answer, remembered.session);
    } catch (...) {
        failAs(std::current_exception(), "readLastInvoiceAnswer");
    }
}

QCoro::Task<SignInvoiceResult> SecureElementService::readLastInvoiceFromCard()
{
    try {
        const AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
        const RememberedPin remembered = cachedPin(ResponseCode::pinCodeRequired);
        auto operation = onCard(remembered.session, [pin = remembered.pin](CardOperation &card) {
            return afterPinOnCard(card, pin, ApduCommands::readLastInvoice());
        });
        const CheckedAnswer answers = co_await std::move(operation);
        const Bytes data = checkedData(answers.verification, answers.answer, remembered.session);
        co_return SignInvoiceResult::buildFrom(0, data, {});
    } catch (...) {
        failAs(std::current_exception(), "readLastInvoiceFromCard");
    }
}

QCoro::Task<RsaPublicKey> SecureElementService::exportTaxCorePublicKey()
{
    try {
        auto operation = onCard(operationSession(), [](CardOperation &card) {
            selectApplet(card);
            return card.send(ApduCommands::exportTaxCorePublicKey());
        });
        const ApduResponse answer = co_await std::move(operation);
        if (!answer.isSuccess())
            throw ProtocolException(responseCodeForApduError(answer));
        co_return bytesToRsaPublicKey(answer.data());
    } catch (...) {
        failAs(std::current_exception(), "exportTaxCorePublicKey");
    }
}

QCoro::Task<Bytes> SecureElementService::auditCommand(Bytes command)
{
    const AsyncLock::Guard turn = co_await m_rememberedPinTurns.lock();
    if (!m_secureElement || !m_session || !m_secureElement->pin || m_secureElement->pin->empty())
        throw GeneralException("No PIN verified on the secure element");
    const RememberedPin remembered = cachedPin(ResponseCode::pinCodeRequired);
    auto operation = onCard(remembered.session, [pin = remembered.pin,
                                                 command = std::move(command)](CardOperation &card) {
        return auditCommandOnCard(card, pin, command);
    });
    const CheckedAnswer answers = co_await std::move(operation);
    co_return checkedData(answers.verification, answers.answer, remembered.session);
}

QCoro::Task<Bytes> SecureElementService::startAudit()
{
    auto command = auditCommand(ApduCommands::startAudit());
    co_return co_await std::move(command);
}

QCoro::Task<Bytes> SecureElementService::endAudit(Bytes proof)
{
    // A refused proof is a failure: the audit has not ended and the card's sum is not reset.
    auto command = auditCommand(ApduCommands::endAudit(proof));
    co_return co_await std::move(command);
}

QCoro::Task<CommandExecutionStatus> SecureElementService::forwardOne(CardSession session, Command command)
{
    const std::string payload = command.commandPayload();
    auto operation = onCard(std::move(session), [directive = Bytes(payload.begin(), payload.end())](CardOperation &card) {
        selectApplet(card);
        return card.send(ApduCommands::forwardDirective(directive));
    });
    const ApduResponse answer = co_await std::move(operation);
    CommandExecutionStatus status;
    status.commandId = command.commandId;
    status.success = answer.isSuccess();
    status.dateAndTime = DateTime::nowUtc();
    co_return status;
}

QCoro::Task<std::vector<CommandExecutionStatus>> SecureElementService::forwardCommand(std::vector<Command> commands)
{
    if (commands.empty())
        co_return {};
    // All start at once: each directive is an operation of its own (select, directive), queued in
    // command order.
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
    const std::uint64_t endedBefore = m_tokenFetchesEnded;
    if (m_tokenFetchTurns.isLocked())
        Logger::info("[SecureElementService.fetchToken] another fetch is under way: this one waits for it");
    const AsyncLock::Guard turn = co_await m_tokenFetchTurns.lock();
    // The fetches that ended while this one waited: the latest of the same card, URL and PIN is
    // its outcome. Each is kept only while one of its waiters has not looked.
    std::optional<TokenFetch> outcome;
    for (TokenFetch &ended : m_endedTokenFetches) {
        if (ended.ended <= endedBefore)
            continue;
        --ended.waiters;
        if (ended.session == m_session && ended.baseUrl == baseUrl && ended.pin == pin)
            outcome = ended;
    }
    std::erase_if(m_endedTokenFetches, [](const TokenFetch &ended) { return ended.waiters == 0; });
    if (outcome) {
        Logger::debug("[SecureElementService.fetchToken] takes the outcome of the fetch it waited for");
    } else {
        TokenFetch fetch{m_session, baseUrl, pin, std::nullopt, nullptr};
        try {
            fetch.token = co_await fetchTokenFromCard(std::move(baseUrl), std::move(pin));
        } catch (...) {
            fetch.failure = std::current_exception();
        }
        fetch.ended = ++m_tokenFetchesEnded;
        // Those waiting now waited on this fetch; its PIN is kept no longer than one of them may look.
        fetch.waiters = m_tokenFetchTurns.waiterCount();
        outcome = fetch;
        if (fetch.waiters > 0)
            m_endedTokenFetches.push_back(std::move(fetch));
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    co_return *outcome->token;
}

AuthToken SecureElementService::readTokenReply(const std::string &body)
{
    Json json;
    try {
        json = parseJson(body);
    } catch (const std::exception &e) {
        // The parser quotes what it read; of a reply from outside only a prefix is kept.
        throw FormatException("The token reply is not JSON", textPrefix(e.what()));
    }
    if (!json.is_object())
        throw FormatException("The token reply is not a JSON object");
    AuthToken token = AuthToken::fromJson(json);
    if (token.token.empty())
        throw FormatException("The token reply carries an empty token");
    if (token.token.size() > maxTokenBytes)
        throw FormatException("The token reply carries a token of " + std::to_string(token.token.size())
                              + " bytes, more than the " + std::to_string(maxTokenBytes) + " a request can carry");
    if (token.hasExpired())
        throw FormatException("The token reply carries a token that expired at", textPrefix(token.expiresAt, 64));
    return token;
}

QCoro::Task<AuthToken> SecureElementService::fetchTokenFromCard(QString baseUrl, QString pin)
{
    std::string reason;
    try {
        // The plug-in presents the PIN to the card in the selected reader: only while that is the
        // card read, whose PIN this is.
        if (!m_session || cardProxy().currentSession() != m_session)
            throw GeneralException("The card read is no longer in the selected reader");
        const CardSession session = *m_session;
        const QString url = baseUrl + QStringLiteral("/api/v3/sdc/token");
        QString body;
        try {
            body = co_await cardProxy().getToken(pin, url);
        } catch (const std::exception &e) {
            tokenFetchFailed(session, pin.toStdString(), e.what());
            throw;
        }
        AuthToken token = readTokenReply(body.toStdString());
        tokenFetched(std::nullopt);
        co_return token;
    } catch (const std::exception &e) {
        ErrorHandler::logError(e, "SecureElementService.fetchToken");
        reason = e.what();
    }
    tokenFetched(reason);
    throw ProtocolException(ResponseCode::networkError);
}

void SecureElementService::tokenFetched(const std::optional<std::string> &failure)
{
    // The fetch is tried again at every PIN entry and synchronisation while the back end fails:
    // one entry for each reason in a row, not one per try. Kept across service restarts.
    static std::optional<std::string> lastFailure;
    if (!failure || failure == lastFailure) {
        lastFailure = failure;
        return;
    }
    lastFailure = failure;
    ErrorLogDetails details;
    details.stackTrace = "SecureElementService.fetchToken";
    details.metadata = Json{{"endpoint", "/api/v3/sdc/token"}};
    startDetached(logToErrorLog("TAXCORE_ERROR", "Error fetching the access token from TaxCore: " + *failure, std::move(details)),
                  "SecureElementService.fetchToken");
}

void SecureElementService::signedByAnotherCard(const CardSession &session, std::int64_t totalCounter)
{
    Logger::warning("[SecureElementService] The total counter " + std::to_string(totalCounter)
                    + " is not past the card's last one: another card signed; the card is read again");
    if (m_session == session) {
        m_secureElement.reset();
        m_session.reset();
    }
    cardProxy().cardMayHaveLeft(session);
}

void SecureElementService::tokenFetchFailed(const CardSession &session, const std::string &pin,
                                            const std::string &failure)
{
    // The PKI applet refused the PIN, at the fetch or at the hand-shake's signature: the same
    // PIN is not offered again, by a renewal or anything else, until one is typed.
    const bool refused = failure.find("PIN verification failed: PIN verification failed") != std::string::npos
                         || failure.find("re-verify PIN: PIN verification failed") != std::string::npos;
    if (refused && m_session == session)
        forgetPin(pin);
    // The plug-in found another card in the reader than the session's, or a refusal suggests one.
    if (refused || failure.find("Another card is in the reader") != std::string::npos)
        cardProxy().cardMayHaveLeft(session);
}

void SecureElementService::dispose()
{
    m_secureElement.reset();
    m_session.reset();
    m_endedTokenFetches.clear();
}

} // namespace korvena
