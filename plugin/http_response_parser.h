#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pavise {

struct HttpResponseParts
{
    std::int32_t statusCode = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Splits a raw answer into status, header fields and body for the "httpRequest" reply.
[[nodiscard]] HttpResponseParts ParseHttpResponse(const std::string &raw);

} // namespace pavise
