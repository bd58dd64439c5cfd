#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QCoroTask>

namespace korvena {

// The liveness answer at "/".
class RootController
{
public:
    [[nodiscard]] static QCoro::Task<ApiResponse> rootHandler(ApiRequest request);
};

} // namespace korvena
