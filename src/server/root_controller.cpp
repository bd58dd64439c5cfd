/*
 * Answers with a fixed plain-text OK and does not look at the request.
 */
#include "server/root_controller.h"

using namespace Qt::StringLiterals;

namespace korvena {

QCoro::Task<ApiResponse> RootController::rootHandler(ApiRequest)
{
    co_return ApiResponse::plainText(u"OK"_s);
}

} // namespace korvena
