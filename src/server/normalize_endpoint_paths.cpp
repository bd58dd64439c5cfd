#include "server/normalize_endpoint_paths.h"

namespace korvena {

ApiRequest normalizeEndpointPaths(ApiRequest request)
{
    const QString path = request.url.path();
    const QString lower = path.toLower();
    if (path == lower)
        return request;
    // Tolerant mode keeps the percent escapes of the decoded form as escapes.
    request.url.setPath(lower, QUrl::TolerantMode);
    request.relativePath = request.relativePath.toLower();
    return request;
}

} // namespace korvena
