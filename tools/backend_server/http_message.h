#pragma once

#include "stream.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace backend {

struct HttpRequest
{
    std::string requestLine;
    std::string method;
    std::string target; // as sent, query included
    std::string path;   // target without its query
    std::vector<std::pair<std::string, std::string>> headers; // in the order sent
    std::string body;

    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<std::string> header(const std::string &name) const;
};

// Reads one request (head and a Content-Length body). Empty when the client sent no whole head.
std::optional<HttpRequest> readRequest(Stream &stream);

// A whole answer that closes the connection.
std::string httpAnswer(int status, const std::string &body, const std::string &contentType = "application/json");

} // namespace backend
