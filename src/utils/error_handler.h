#pragma once

#include "models/esdc/model_error.h"
#include "models/exceptions/protocol_exception.h"
#include "models/response_code.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace korvena {

// Turns failures into model-state entries of the local API's error body.
class ErrorHandler
{
public:
    // "[context] " + the failure's text form to the diagnostic log; never throws.
    // Context is the place, as "Class.method".
    static void logError(const std::exception &error, std::string_view context) noexcept;
    static void logError(const std::exception_ptr &error, std::string_view context) noexcept;

    // A ProtocolException gives its code; the application's own failures their text less a
    // leading "Exception: "; anything else "An unexpected error occurred".
    [[nodiscard]] static ModelError exceptionToModelError(const std::exception &error);
    [[nodiscard]] static ModelError exceptionToModelError(const std::exception_ptr &error);
    [[nodiscard]] static ModelError protocolExceptionToModelError(const ProtocolException &error);
    [[nodiscard]] static ModelError responseCodeToModelError(ResponseCode code,
                                                             const std::optional<std::string> &property = std::nullopt);
};

namespace ResponseCodeExtensions {
[[nodiscard]] inline ModelError toModelError(ResponseCode code, const std::optional<std::string> &property = std::nullopt)
{
    return ErrorHandler::responseCodeToModelError(code, property);
}
} // namespace ResponseCodeExtensions

} // namespace korvena
