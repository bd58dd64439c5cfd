/*
 * Answers the PIN, status, attention and environment requests, taking the services it needs from
 * the locator on each call. Most of the logic serves the PIN: the body is reduced to digits and
 * its length checked, then one entry at a time waits for a card read to end, passes the last-try
 * check and goes to the initializer. The lock and the local-sender flag are shared by all
 * requests. Where services are called, exceptions are turned into replies.
 */
#include "server/status_controller.h"

#include "models/exceptions/error_response.h"
#include "models/taxcore/status.h"
#include "server/api_response_handler.h"
#include "models/exceptions/protocol_exception.h"
#include "services/card/card_reads.h"
#include "services/card/pcsc_connection.h"
#include "services/card/secure_element_service.h"
#include "services/taxcore/env_service.h"
#include "services/initializer.h"
#include "services/registry/service_locator.h"
#include "utils/async_lock.h"

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Until the setter turns this on, a local sender is held to the same last-try rule as a remote
// one.
bool lastPinTryFromThisMachine = false;
// One PIN entry of the API at a time, so that two cannot both pass the check on the second-last try.
AsyncLock &pinEntryLock()
{
    static AsyncLock lock;
    return lock;
}

} // namespace

void StatusController::setLastPinTryFromThisMachine(bool allowed)
{
    lastPinTryFromThisMachine = allowed;
}

bool StatusController::isFromThisMachine(const QHostAddress &peer)
{
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        return v4 == QHostAddress(QHostAddress::LocalHost).toIPv4Address();
    return peer == QHostAddress(QHostAddress::LocalHostIPv6);
}

// Must run with the PIN entry lock held, or the answer could be outdated before the PIN is used.
// Whatever it throws is turned into a reply by verifyPin.
QCoro::Task<bool> StatusController::mayTryPin(QHostAddress peer)
{
    const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
    // Without an environment the entry fails before the card; with a valid one the PIN is
    // compared with the verified one, and a card holding a PIN is not asked for another.
    if (!env->hasEnvironment() || env->currentEnv().isValid() || !serviceLocator().isRegistered<SecureElementService>())
        co_return true;
    const std::shared_ptr<SecureElementService> card = serviceLocator().get<SecureElementService>();
    const std::optional<SecureElement> &held = card->secureElement();
    if (held && held->pin && !held->pin->empty())
        co_return true;
    // Tested before the count, so a permitted local sender causes no extra exchange with the card.
    if (lastPinTryFromThisMachine && isFromThisMachine(peer))
        co_return true;
    std::optional<int> tries = card->knownPinTriesLeft();
    if (!tries) // reading the count spends no try
        tries = co_await card->getPinAttemptsRemaining();
    // Only a count of exactly 1 refuses: 3 and 2 pass, and so does an unknown count. 0 passes too,
    // as no last try is left to protect.
    co_return !tries || *tries != 1;
}

std::optional<QString> StatusController::pinFromBody(const QByteArray &body)
{
    // Stays the whole body unless a JSON object is found, so a bare 1234 and a quoted "1234" both
    // end as the same digits.
    QString text = QString::fromUtf8(body);
    try {
        const Json json = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        if (json.is_object()) {
            const auto pin = json.find("pin");
            if (pin == json.end() || pin->is_null())
                return std::nullopt;
            // A non-string value is written back as JSON text first, so the number 1234 becomes
            // "1234".
            text = QString::fromStdString(pin->is_string() ? pin->get<std::string>() : writeJson(*pin));
        }
    } catch (const std::exception &) {
        // Not JSON: the body itself is the PIN.
    }
    // Keeps ASCII digits only: "12-34" gives "1234", and text without digits gives an empty
    // string, not none.
    QString digits;
    for (const QChar c : std::as_const(text))
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    return digits;
}

QCoro::Task<ApiResponse> StatusController::verifyPin(ApiRequest request)
{
    const std::optional<QString> pin = pinFromBody(request.body);
    // Both format checks come before the lock, so a malformed request neither queues nor touches
    // the card.
    if (!pin || pin->isEmpty())
        co_return ApiResponseHandler::badRequest(ModelError{"pin", {"PIN is required"}}, "PIN is required");
    if (pin->size() != 4)
        co_return ApiResponseHandler::badRequest(ModelError{"pin", {"PIN must be exactly 4 digits (0-9)"}},
                                                 "Invalid PIN format");
    std::optional<ApiResponse> reply;
    try {
        // Held across every await up to the end of the try block. With two tries left and a wrong
        // PIN in the first request, the second one sees one try left and is refused.
        const AsyncLock::Guard guard = co_await pinEntryLock().lock();
        // A PIN sent as soon as the API answers finds the card still being read: it is answered
        // once the read is over, as any other; a card silent past its session's bound is not waited for.
        (void)co_await CardReads::waitUntilDone(pcsc::CardWorker::instance().sessionBound());
        if (!co_await mayTryPin(request.peer))
            co_return ApiResponseHandler::success(Json(formattedCode(ResponseCode::pinCodeRequired)));
        // Looked up only after the waits, so the initializer registered at that moment is the one
        // used.
        const std::shared_ptr<Initializer> initializer = serviceLocator().get<Initializer>();
        const QString digits = *pin;
        ResponseCode code = co_await initializer->initialize(digits);
        // Only full success is renamed for this route; any other code reaches the caller
        // unchanged.
        if (code == ResponseCode::allOK)
            code = ResponseCode::pinOK;
        reply = ApiResponseHandler::success(Json(formattedCode(code)));
    } catch (const ProtocolException &error) {
        reply = ApiResponseHandler::fromProtocolException(error);
    } catch (...) {
        reply = ApiResponseHandler::handleException(std::current_exception(), "StatusController.sendPin");
    }
    // Each path that gets here has filled the reply, in the try block or in one of the handlers.
    co_return std::move(*reply);
}

QCoro::Task<ApiResponse> StatusController::getStatus(ApiRequest)
{
    std::optional<ApiResponse> reply;
    try {
        const Status status = co_await serviceLocator().get<EnvService>()->readStatus();
        reply = ApiResponseHandler::success(StatusExtension::toJsonWithoutNulls(status));
    } catch (const ErrorResponse &error) {
        // Keeps the model state, so the caller learns which fields failed; the catch-all below
        // would not receive it separately.
        reply = ApiResponseHandler::validationError(error.modelState(), error.message());
    } catch (const ProtocolException &error) {
        reply = ApiResponseHandler::fromProtocolException(error);
    } catch (...) {
        reply = ApiResponseHandler::handleException(std::current_exception(), "StatusController.getStatus");
    }
    co_return std::move(*reply);
}

QCoro::Task<ApiResponse> StatusController::getAttention(ApiRequest)
{
    // Uses no service and no lock, so it answers even while a PIN entry is waiting for the card.
    co_return ApiResponseHandler::success();
}

QCoro::Task<ApiResponse> StatusController::getEnvironmentParameters(ApiRequest)
{
    try {
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        if (!env->isEnvInitialized())
            co_return ApiResponseHandler::notFound();
        co_return ApiResponseHandler::success(env->readEnvParameters().toJson());
    } catch (...) {
        // Protocol exceptions have no branch of their own here and take this path as well.
        co_return ApiResponseHandler::handleException(std::current_exception(),
                                                      "StatusController.getEnvironmentParameters");
    }
}

} // namespace korvena
