#include "server/invoice_controller.h"

#include "models/esdc/invoice_request.h"
#include "models/esdc/invoice_request_validation.h"
#include "models/exceptions/app_exception.h"
#include "models/exceptions/error_response.h"
#include "models/exceptions/protocol_exception.h"
#include "models/exceptions/validation_exception.h"
#include "models/response_code.h"
#include "server/api_response_handler.h"
#include "services/store/signing_recovery.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/registry/service_locator.h"
#include "utils/json_writer.h"
#include "utils/request_id.h"
#include "utils/text.h"

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Header names in lower case with the first value of each, as the header check reads them.
std::map<std::string, std::string> headerMap(const ApiRequest &request)
{
    std::map<std::string, std::string> headers;
    for (const auto &[name, value] : request.headers)
        headers.try_emplace(toLower(name.toStdString()), value.toStdString());
    return headers;
}

// The reply to a failure of the invoice road, by kind; requestId is the client's own id or empty.
ApiResponse failureReply(const std::exception_ptr &failure, const QString &requestId)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ValidationException &validation) {
        std::vector<ModelError> errors;
        for (const auto &[property, codes] : validation.errors().entries())
            errors.push_back({property, codes});
        if (errors.empty())
            errors.push_back({"", {validation.message()}});
        return ApiResponseHandler::validationError(errors, validation.message(), requestId);
    } catch (const MissingConfiguration &missing) {
        return ApiResponseHandler::validationError(missing.modelState(), missing.message(), requestId);
    } catch (const ErrorResponse &response) {
        return ApiResponseHandler::validationError(response.modelState(), "The request is invalid.", requestId);
    } catch (const ProtocolException &protocol) {
        return ApiResponseHandler::fromProtocolException(protocol, std::nullopt, requestId);
    } catch (...) {
        return ApiResponseHandler::handleException(failure, "InvoiceController.createInvoice", requestId);
    }
}

// A signing under the request id that the card may have made and whose invoice is not stored
// yet: neither "never signed" nor a sale to sign again, but a question to ask again.
ApiResponse unsettledReply(const std::string &property, const QString &requestId)
{
    constexpr int askAgainAfterSeconds = 5;
    ApiResponse reply = ApiResponseHandler::fromResponseCode(
        ResponseCode::deviceNotConfigured,
        "The signing under this RequestId is not settled yet: the card's last signings are settled once it "
        "answers and its PIN is entered; ask again then",
        property, requestId);
    reply.headers.append({"Retry-After", QByteArray::number(askAgainAfterSeconds)});
    return reply;
}

} // namespace

QCoro::Task<ApiResponse> InvoiceController::createInvoice(ApiRequest request)
{
    // Drawn before any check, so every request costs the same.
    const QString defaultId = co_await generateRequestId();

    // Failure replies echo only what the client sent; an empty header counts as none.
    QString clientId;
    if (const std::optional<QByteArray> value = request.header("RequestId"))
        clientId = QString::fromUtf8(*value);
    const QString requestId = clientId.isEmpty() ? defaultId : clientId;

    std::exception_ptr failure;
    try {
        // Before the device's gate, whose refusals say to send the sale again once the card is
        // ready: a sale whose signing is not settled is looked up, never signed twice.
        std::string askedId = requestId.toStdString();
        if (co_await SigningRecovery::isUnsettled(std::move(askedId)))
            co_return unsettledReply("RequestId", clientId);
        const std::shared_ptr<EnvService> env = serviceLocator().get<EnvService>();
        env->validate();

        const std::map<std::string, std::string> headers = headerMap(request);
        InvoiceRequestValidation::validateHeaders(headers);

        if (request.body.isEmpty())
            co_return ApiResponseHandler::fromResponseCode(ResponseCode::fieldRequired, "Request body is empty", "body",
                                                           requestId);

        Json json = parseJson(std::string_view(request.body.constData(), static_cast<std::size_t>(request.body.size())));
        request.body.clear();
        if (!json.is_object())
            throw ArgumentError(std::string("The request body is a JSON ") + json.type_name() + ", not an object");
        InvoiceRequest invoiceRequest = InvoiceRequest::fromJson(std::move(json));

        std::optional<std::string> acceptLanguage;
        if (const auto it = headers.find("accept-language"); it != headers.end())
            acceptLanguage = it->second;
        invoiceRequest.language = env->findSupportedLocale(acceptLanguage);

        const Environment &environment = env->currentEnv();
        InvoiceRequestValidation::validate(invoiceRequest, environment.taxConfig);

        // Named: g++ 12 destroys a temporary argument of a co_await'ed call twice.
        std::string storedId = requestId.toStdString();
        const InvoiceResult result =
            co_await InvoiceService::instance().fiscalizeInvoice(std::move(invoiceRequest), std::move(storedId));
        co_return ApiResponseHandler::success(result.toJson(), requestId);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failureReply(failure, clientId);
}

QCoro::Task<ApiResponse> InvoiceController::getLastInvoice(ApiRequest)
{
    try {
        const std::optional<Invoice> invoice = co_await InvoiceService::instance().getLastSignedInvoice();
        co_return ApiResponseHandler::success(invoice ? invoice->toJson() : Json(nullptr));
    } catch (...) {
        co_return ApiResponseHandler::handleException(std::current_exception(), "InvoiceController.getLastInvoice");
    }
}

QCoro::Task<ApiResponse> InvoiceController::getInvoiceByRefNumber(ApiRequest request)
{
    const QString invoiceId = request.param(u"invoiceId"_s);
    if (invoiceId.isEmpty())
        co_return ApiResponseHandler::fromResponseCode(ResponseCode::fieldRequired, "Invoice ID is required",
                                                       "invoiceId");
    try {
        // Named: g++ 12 destroys a temporary argument of a co_await'ed call twice.
        std::string id = invoiceId.toStdString();
        // The file under the id may be an earlier invoice, or none yet.
        if (co_await SigningRecovery::isUnsettled(id))
            co_return unsettledReply("invoiceId", {});
        const std::optional<Invoice> invoice = co_await InvoiceService::instance().findInvoice(std::move(id));
        co_return ApiResponseHandler::success(invoice ? invoice->result.toJson() : Json(nullptr));
    } catch (...) {
        co_return ApiResponseHandler::handleException(std::current_exception(),
                                                      "InvoiceController.getInvoiceByRefNumber");
    }
}

} // namespace korvena
