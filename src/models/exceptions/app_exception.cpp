/*
 * Turns a caught exception into text, with a prefix that depends on its type. The exception_ptr
 * overload rethrows to regain the type and hands over to the other one.
 */
#include "models/exceptions/app_exception.h"

#include <nlohmann/json.hpp>

namespace korvena {

std::string exceptionText(const std::exception &error)
{
    // These texts already hold their prefix, so none is added.
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return app->toString();
    // Malformed JSON text is a format failure like any other.
    if (dynamic_cast<const nlohmann::json::parse_error *>(&error))
        return std::string("FormatException: ") + error.what();
    // Matches only the application's own type; a plain std::invalid_argument falls through to its
    // bare what().
    if (dynamic_cast<const ArgumentError *>(&error))
        return std::string("Invalid argument(s): ") + error.what();
    if (dynamic_cast<const StateError *>(&error))
        return std::string("Bad state: ") + error.what();
    return error.what();
}

std::string exceptionText(const std::exception_ptr &error)
{
    try {
        // The pointer must not be null, since rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return exceptionText(e);
    } catch (...) {
        // Reached for thrown values not derived from std::exception, such as an int.
        return "Unknown error";
    }
}

} // namespace korvena
