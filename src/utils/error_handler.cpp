/*
 * Logs failures and maps them to the entries an API reply carries. The exception_ptr form of the
 * mapping rethrows to regain a reference and then follows the reference form's rules. There the
 * order of the tests decides the text: a protocol code first, then the text of known kinds, then
 * one fixed sentence.
 */
#include "utils/error_handler.h"

#include "models/exceptions/app_exception.h"
#include "utils/logger.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace korvena {

void ErrorHandler::logError(const std::exception &error, std::string_view context) noexcept
{
    // Building the text allocates and may throw; leaving a noexcept function that way would end
    // the process, so the log line is dropped instead.
    try {
        Logger::error("[" + std::string(context) + "] " + exceptionText(error));
    } catch (...) {
    }
}

void ErrorHandler::logError(const std::exception_ptr &error, std::string_view context) noexcept
{
    try {
        Logger::error("[" + std::string(context) + "] " + exceptionText(error));
    } catch (...) {
    }
}

ModelError ErrorHandler::exceptionToModelError(const std::exception &error)
{
    if (const auto *protocol = dynamic_cast<const ProtocolException *>(&error))
        return protocolExceptionToModelError(*protocol);
    if (dynamic_cast<const AppException *>(&error) || dynamic_cast<const nlohmann::json::parse_error *>(&error)) {
        std::string text = exceptionText(error);
        static constexpr std::string_view prefix = "Exception: ";
        // Cut only at the very start: "Exception: no card" gives "no card".
        if (text.starts_with(prefix))
            text.erase(0, prefix.size());
        // A parser's text quotes the input it stopped at, which may be cut inside a UTF-8
        // sequence or not be UTF-8 at all; the reply must stay valid JSON text.
        return {"", {QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString()}};
    }
    return {"", {"An unexpected error occurred"}};
}

ModelError ErrorHandler::exceptionToModelError(const std::exception_ptr &error)
{
    try {
        // The pointer must hold an exception, since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return exceptionToModelError(e);
    } catch (...) {
        // Reached by thrown values that do not derive from std::exception.
        return {"", {"An unexpected error occurred"}};
    }
}

ModelError ErrorHandler::protocolExceptionToModelError(const ProtocolException &error)
{
    return {"", {formattedCode(error.code())}};
}

ModelError ErrorHandler::responseCodeToModelError(ResponseCode code, const std::optional<std::string> &property)
{
    return {property.value_or(""), {formattedCode(code)}};
}

} // namespace korvena
