#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QCoroTask>

namespace korvena {

// The non-invoice routes under "/api/v3/". None of their replies carries a "RequestId".
class StatusController
{
public:
    // GET /attention: the point of sale's liveness check, 200 without a body, card or not.
    [[nodiscard]] static QCoro::Task<ApiResponse> getAttention(ApiRequest request);
};

} // namespace korvena
