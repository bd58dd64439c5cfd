/*
 * Reads one HTTP request from a Stream into its parts and builds the text of an answer.
 * readRequest() collects bytes until the head is whole, splits it into the request line and
 * headers, then reads on for the announced body. It is lenient: a malformed line gives empty
 * fields instead of an error, and only a missing end of the head gives no request.
 */
#include "http_message.h"

#include <strings.h>

namespace backend {

namespace {

bool readMore(Stream &stream, std::string &buffer)
{
    char chunk[8192];
    const long n = stream.read(chunk, sizeof chunk);
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // The status line still gets some text for a code not listed here, such as a scripted one.
    default: return "Status";
    }
}

} // namespace

std::optional<std::string> HttpRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

// Bytes read past the head stay in the buffer and become the start of the body.
std::optional<HttpRequest> readRequest(Stream &stream)
{
    std::string buffer;
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(stream, buffer))
            return std::nullopt;
    HttpRequest request;
    const std::string head = buffer.substr(0, headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    std::size_t contentLength = 0;
    // pos is at a line break at the start of each turn. With no headers lineEnd is npos and the
    // loop is skipped.
    for (std::size_t pos = lineEnd; pos != std::string::npos && pos < head.size();) {
        pos += 2;
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(name, value);
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            try {
                contentLength = std::stoul(value);
            } catch (const std::exception &) {
                // An unreadable length counts as 0, so the body is just what arrived with the
                // head. When the header is repeated, the last one counts.
                contentLength = 0;
            }
        }
        pos = end;
    }
    // Ends early if the client closes, so the body may be shorter than its Content-Length.
    while (buffer.size() - headEnd - 4 < contentLength && readMore(stream, buffer)) {
    }
    request.body = buffer.substr(headEnd + 4);
    const auto firstSpace = request.requestLine.find(' ');
    const auto lastSpace = request.requestLine.rfind(' ');
    request.method = request.requestLine.substr(0, firstSpace);
    // Needs two separate spaces: "GET /a?b=1 HTTP/1.1" gives the target "/a?b=1" and the path
    // "/a", while "GET /a" leaves both empty.
    if (firstSpace != std::string::npos && lastSpace > firstSpace)
        request.target = request.requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    return request;
}

std::string httpAnswer(int status, const std::string &body, const std::string &contentType)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace backend
