#pragma once

#include "models/esdc/model_error.h"
#include "models/exceptions/app_exception.h"

#include <vector>

namespace korvena {

// The local API's JSON error body; also thrown by the environment checks.
class ErrorResponse : public AppException
{
public:
    ErrorResponse(std::string message, std::vector<ModelError> modelState = {})
        : AppException(message), m_message(std::move(message)), m_modelState(std::move(modelState)) {}

    [[nodiscard]] static ErrorResponse noSecureElement() { return {"Secure element not present", {{"", {"1300"}}}}; }
    [[nodiscard]] static ErrorResponse notConfigured() { return {"Device not configured", {{"", {"2400"}}}}; }

    [[nodiscard]] const std::string &message() const noexcept { return m_message; }
    [[nodiscard]] const std::vector<ModelError> &modelState() const noexcept { return m_modelState; }

    // "modelState" is left out when empty.
    [[nodiscard]] Json toJson() const
    {
        Json json{{"message", m_message}};
        if (!m_modelState.empty()) {
            Json list = Json::array();
            for (const ModelError &e : m_modelState)
                list.push_back(e.toJson());
            json["modelState"] = std::move(list);
        }
        return json;
    }

private:
    std::string m_message;
    std::vector<ModelError> m_modelState;
};

// Refused with 2400 because a configuration file of the card is there but does not read: the
// message names it, and the reply carries the message.
class MissingConfiguration : public ErrorResponse
{
public:
    explicit MissingConfiguration(const std::string &what)
        : ErrorResponse("Device not configured: " + what, {{"", {"2400"}}}) {}
};

} // namespace korvena
