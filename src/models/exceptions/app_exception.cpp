#include "models/exceptions/app_exception.h"

namespace korvena {

std::string exceptionText(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppException *>(&error))
        return app->toString();
    if (dynamic_cast<const ArgumentError *>(&error))
        return std::string("Invalid argument(s): ") + error.what();
    if (dynamic_cast<const StateError *>(&error))
        return std::string("Bad state: ") + error.what();
    return error.what();
}

std::string exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return exceptionText(e);
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace korvena
