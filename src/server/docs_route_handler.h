#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QCoroTask>

namespace korvena {

// Serves the API description (docs/openapi.yaml) and the page that renders it (docs/index.html)
// from the compiled-in assets, whatever the method.
class DocsRouteHandler
{
public:
    [[nodiscard]] static QCoro::Task<ApiResponse> rootHandler(ApiRequest request);
    // Resource path of an asset, e.g. ":/docs/openapi.yaml".
    [[nodiscard]] static QString assetPath(const QString &name);
};

} // namespace korvena
