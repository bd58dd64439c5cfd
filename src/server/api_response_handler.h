#pragma once

#include "models/esdc/model_error.h"
#include "models/exceptions/protocol_exception.h"
#include "models/response_code.h"
#include "server/api_response.h"
#include "utils/json_writer.h"

#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace korvena {

// Builds every JSON reply of the local API. Replies carry "Content-Type: application/json" and,
// when a non-empty request id is given, "RequestId"; error bodies are
// {"message", "modelState": [{"property", "errors"}]} with "modelState" left out when empty.
class ApiResponseHandler
{
public:
    // 200 with the compact JSON of the value; no body for null.
    [[nodiscard]] static ApiResponse success(const Json &value = nullptr, const QString &requestId = {});
    [[nodiscard]] static ApiResponse fromModelErrors(const std::vector<ModelError> &errors, const std::string &message,
                                                     int status, const QString &requestId = {});
    // 422; the findings are narrowed to the first property and the message parts deduplicated.
    [[nodiscard]] static ApiResponse validationError(const std::vector<ModelError> &errors,
                                                     const std::string &message, const QString &requestId = {});
    [[nodiscard]] static ApiResponse badRequest(const ModelError &error, const std::string &message);
    // 404 "Environment parameters not available".
    [[nodiscard]] static ApiResponse notFound();
    [[nodiscard]] static ApiResponse fromResponseCode(ResponseCode code, const std::string &message,
                                                      const std::string &property, const QString &requestId = {});
    [[nodiscard]] static ApiResponse fromProtocolException(const ProtocolException &error,
                                                           std::optional<int> status = std::nullopt,
                                                           const QString &requestId = {});
    // 500: a protocol failure with its code's text, anything else "An error occurred".
    [[nodiscard]] static ApiResponse fromException(const std::exception_ptr &error, const QString &requestId = {});
    // Logs "[context] error", then answers by kind: protocol failure by its code's status, a thrown
    // ErrorResponse unchanged with 422, anything else as fromException.
    [[nodiscard]] static ApiResponse handleException(const std::exception_ptr &error, const std::string &context,
                                                     const QString &requestId = {});

    [[nodiscard]] static int statusForCode(ResponseCode code);
    [[nodiscard]] static std::string messageForCode(ResponseCode code);
    // One entry: the first entry's property with the errors of every entry of that property.
    [[nodiscard]] static std::vector<ModelError> mergeErrors(const std::vector<ModelError> &errors);
    // The "; "-separated parts without repeats, in order of first appearance.
    [[nodiscard]] static std::string mergeMessage(const std::string &message);

private:
    [[nodiscard]] static ApiResponse json(int status, const Json &body, const QString &requestId);
};

} // namespace korvena
