/*
 * Turns values, error lists, response codes and exceptions into JSON replies. A failure is first
 * brought to a list of model errors, a message and a status; fromModelErrors wraps these in an
 * ErrorResponse, and json writes that as it writes a success. statusForCode and messageForCode
 * translate response codes and fall back to a general answer for codes they do not list.
 * Exceptions enter by handleException, which logs them, or by fromException, which does not. No
 * state is kept between calls.
 */
#include "server/api_response_handler.h"

#include "models/exceptions/error_response.h"
#include "utils/error_handler.h"

#include <algorithm>

namespace korvena {

ApiResponse ApiResponseHandler::json(int status, const Json &body, const QString &requestId)
{
    ApiResponse response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (!requestId.isEmpty())
        response.headers.append(qMakePair(QByteArray("RequestId"), requestId.toUtf8()));
    // A null value leaves the body empty, which means no body at all, rather than a body holding a
    // JSON null.
    if (!body.is_null())
        response.body = QByteArray::fromStdString(writeJson(body));
    return response;
}

ApiResponse ApiResponseHandler::success(const Json &value, const QString &requestId)
{
    return json(200, value, requestId);
}

// The status is the caller's and is not checked against the errors. The list goes out as given,
// repeats included.
ApiResponse ApiResponseHandler::fromModelErrors(const std::vector<ModelError> &errors, const std::string &message,
                                                int status, const QString &requestId)
{
    return json(status, ErrorResponse(message, errors).toJson(), requestId);
}

// Errors for A, B and A again with the message "x; y; x" go out as one entry for A and the message
// "x; y".
ApiResponse ApiResponseHandler::validationError(const std::vector<ModelError> &errors, const std::string &message,
                                                const QString &requestId)
{
    return fromModelErrors(mergeErrors(errors), mergeMessage(message), 422, requestId);
}

// Takes no request id, so the reply has no RequestId header; the same holds for notFound.
ApiResponse ApiResponseHandler::badRequest(const ModelError &error, const std::string &message)
{
    return fromModelErrors({error}, message, 400);
}

ApiResponse ApiResponseHandler::notFound()
{
    return fromModelErrors({{"", {"The requested resource was not found"}}}, "Environment parameters not available",
                           404);
}

// The code decides the model error and the status, while the text stays the caller's:
// messageForCode is not consulted.
ApiResponse ApiResponseHandler::fromResponseCode(ResponseCode code, const std::string &message,
                                                 const std::string &property, const QString &requestId)
{
    return fromModelErrors({ResponseCodeExtensions::toModelError(code, property)}, message, statusForCode(code),
                           requestId);
}

// A given status wins over the code's own. A seIsNotPresent failure is therefore 422 through
// handleException, which passes none, but 500 through fromException.
ApiResponse ApiResponseHandler::fromProtocolException(const ProtocolException &error, std::optional<int> status,
                                                      const QString &requestId)
{
    return fromModelErrors({ErrorHandler::protocolExceptionToModelError(error)}, messageForCode(error.code()),
                           status.value_or(statusForCode(error.code())), requestId);
}

ApiResponse ApiResponseHandler::fromException(const std::exception_ptr &error, const QString &requestId)
{
    // Rethrowing is how the type behind an exception_ptr is learnt. The pointer must not be null:
    // std::rethrow_exception requires one that holds an exception.
    try {
        std::rethrow_exception(error);
    } catch (const ProtocolException &protocol) {
        return fromProtocolException(protocol, 500, requestId);
    } catch (...) {
        return fromModelErrors({ErrorHandler::exceptionToModelError(error)}, "An error occurred", 500, requestId);
    }
}

ApiResponse ApiResponseHandler::handleException(const std::exception_ptr &error, const std::string &context,
                                                const QString &requestId)
{
    // Logged before the kinds are told apart, so the failure is recorded whichever reply it gets.
    ErrorHandler::logError(error, context);
    try {
        std::rethrow_exception(error);
    } catch (const ProtocolException &protocol) {
        return fromProtocolException(protocol, std::nullopt, requestId);
    } catch (const ErrorResponse &response) {
        return fromModelErrors(response.modelState(), response.message(), 422, requestId);
    } catch (...) {
        // Protocol failures were caught above, so fromException ends in its general branch here.
        return fromException(error, requestId);
    }
}

int ApiResponseHandler::statusForCode(ResponseCode value)
{
    // A reply built from a code tells a failure, and a point of sale takes any 2xx for a signed
    // invoice: no code answers 2xx. A missing card is what the environment's gate answers 422.
    if (value == ResponseCode::seIsNotPresent)
        return 422;
    // The class is settled before single codes: an info or warning code ends here, so a case added
    // for one in the switch below would not be reached.
    if (isInfo(value) || isWarning(value))
        return value == ResponseCode::pinCodeRequired ? 401 : 500;
    if (!isError(value))
        return 500; // device and general errors
    switch (value) {
    case ResponseCode::pinNotOK:
    case ResponseCode::cardLocked:
        return 401;
    case ResponseCode::seCounterOverflow:
    case ResponseCode::deviceNotConfigured:
        return 503;
    case ResponseCode::networkError:
        return 502;
    case ResponseCode::seCommunicationFailed:
    case ResponseCode::invalidTaxLabels:
        return 400;
    case ResponseCode::taxCategoriesExceeded:
    case ResponseCode::maximumLimitExceeded:
    case ResponseCode::invalidInvoiceData:
    case ResponseCode::auditNotStarted:
    case ResponseCode::fiscalizationDisabled:
    case ResponseCode::invalidAuditIdentification:
        return 422;
    default:
        break;
    }
    // An inclusive numeric range: a new code numbered between the two ends answers 422 unless the
    // switch above lists it.
    if (code(value) >= code(ResponseCode::fieldRequired) && code(value) <= code(ResponseCode::listLengthExceeded))
        return 422;
    return 500; // an error code this build does not know
}

// A code without a case gets the general text. seIsNotPresent is one, so its protocol failure
// reads "Operation failed" with status 422.
std::string ApiResponseHandler::messageForCode(ResponseCode value)
{
    switch (value) {
    case ResponseCode::allOK: return "Success";
    case ResponseCode::pinOK: return "PIN verified successfully";
    case ResponseCode::pinCodeRequired: return "PIN authentication required";
    case ResponseCode::pinNotOK: return "Invalid PIN";
    case ResponseCode::cardLocked: return "Card is locked";
    case ResponseCode::seCommunicationFailed: return "Failed to communicate with secure element";
    case ResponseCode::seCounterOverflow: return "Secure element counter has reached its limit";
    case ResponseCode::taxCategoriesExceeded: return "Maximum number of tax categories exceeded";
    case ResponseCode::maximumLimitExceeded: return "Maximum amount limit exceeded";
    case ResponseCode::invalidInvoiceData: return "Invalid invoice data";
    case ResponseCode::auditNotStarted: return "Audit has not been started";
    case ResponseCode::fiscalizationDisabled: return "Fiscalization is disabled by the system";
    case ResponseCode::invalidAuditIdentification: return "Invalid audit identification";
    case ResponseCode::deviceNotConfigured: return "Device is not configured";
    case ResponseCode::networkError: return "Network error occurred";
    default: return "Operation failed";
    }
}

// The first entry decides the property, and entries for other properties are dropped: A with x, y,
// then B with z, then A with y, w becomes A with x, y, w.
std::vector<ModelError> ApiResponseHandler::mergeErrors(const std::vector<ModelError> &errors)
{
    if (errors.empty())
        return {};
    // Starts without texts because the loop visits the first entry too, which also removes repeats
    // inside that entry.
    ModelError merged{errors.front().property, {}};
    for (const ModelError &entry : errors) {
        if (entry.property != merged.property)
            continue;
        for (const std::string &text : entry.errors) {
            if (std::find(merged.errors.begin(), merged.errors.end(), text) == merged.errors.end())
                merged.errors.push_back(text);
        }
    }
    return {merged};
}

// Parts are compared exactly. In "a; b; a" the separators are at 1 and 4, the parts are a, b and
// a, and the result is "a; b".
std::string ApiResponseHandler::mergeMessage(const std::string &message)
{
    static constexpr std::string_view separator = "; ";
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = message.find(separator, at);
        std::string part = message.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (std::find(parts.begin(), parts.end(), part) == parts.end())
            parts.push_back(std::move(part));
        // Tested after the part is stored, so the text behind the last separator is kept, and a
        // message without a separator comes back unchanged.
        if (next == std::string::npos)
            break;
        at = next + separator.size();
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            joined += separator;
        joined += parts[i];
    }
    return joined;
}

} // namespace korvena
