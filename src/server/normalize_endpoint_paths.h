#pragma once

#include "server/api_request.h"

namespace korvena {

// Routes are matched in lower case: a request whose path has capitals goes on with the path
// (and the path below the handler) lower-cased; query and fragment are kept as sent.
[[nodiscard]] ApiRequest normalizeEndpointPaths(ApiRequest request);

} // namespace korvena
