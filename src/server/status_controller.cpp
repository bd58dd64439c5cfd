#include "server/status_controller.h"

#include "server/api_response_handler.h"

namespace korvena {

QCoro::Task<ApiResponse> StatusController::getAttention(ApiRequest)
{
    co_return ApiResponseHandler::success();
}

} // namespace korvena
