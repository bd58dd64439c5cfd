#include "server/status_controller.h"

#include "models/exceptions/error_response.h"
#include "models/taxcore/status.h"
#include "server/api_response_handler.h"
#include "services/env_service.h"
#include "services/service_locator.h"

#include <exception>
#include <optional>

namespace korvena {

QCoro::Task<ApiResponse> StatusController::getStatus(ApiRequest)
{
    std::optional<ApiResponse> reply;
    try {
        const Status status = co_await serviceLocator().get<EnvService>()->readStatus();
        reply = ApiResponseHandler::success(StatusExtension::toJsonWithoutNulls(status));
    } catch (const ErrorResponse &error) {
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
        co_return ApiResponseHandler::handleException(std::current_exception(),
                                                      "StatusController.getEnvironmentParameters");
    }
}

} // namespace korvena
