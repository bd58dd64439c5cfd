/*
 * Splits a raw HTTP answer into status code, headers and body. Input that lacks a part still gives
 * a result: without any CRLF everything is body, and without a blank line all that follows the
 * status line is. Only CRLF line ends are recognised, and the body is copied as it stands, so
 * chunked bodies must be decoded beforehand.
 */
#include "plugin/http_response_parser.h"

#include <charconv>

namespace pavise {

namespace {

// Reads the text between the first and second space, so "HTTP/1.1 404 Not Found" gives 404. No
// space or no leading number gives 0.
std::int32_t parseStatus(const std::string &statusLine)
{
    const auto space = statusLine.find(' ');
    if (space == std::string::npos)
        return 0;
    const auto second = statusLine.find(' ', space + 1);
    std::string text = statusLine.substr(space + 1, second == std::string::npos ? std::string::npos
                                                                                 : second - space - 1);
    // std::from_chars accepts no plus sign, so "+200" would otherwise give 0.
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    std::int32_t status = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), status);
    (void)p;
    return ec == std::errc() ? status : 0;
}

} // namespace

HttpResponseParts ParseHttpResponse(const std::string &raw)
{
    HttpResponseParts parts;
    const auto statusEnd = raw.find("\r\n");
    if (statusEnd == std::string::npos) {
        parts.body = raw;
        return parts;
    }
    parts.statusCode = parseStatus(raw.substr(0, statusEnd));
    const auto blank = raw.find("\r\n\r\n");
    if (blank == std::string::npos) {
        parts.body = raw.substr(statusEnd + 2);
        return parts;
    }
    // The blank line may follow the status line directly: then there is no header block.
    const std::size_t blockStart = statusEnd + 2;
    const std::string block = blank > statusEnd ? raw.substr(blockStart, blank - blockStart) : std::string();
    // The last header's CRLF belongs to the blank line and isn't in block, so that line ends at
    // block.size() and pos moves past it, ending the loop.
    for (std::size_t pos = 0; pos <= block.size();) {
        auto end = block.find("\r\n", pos);
        if (end == std::string::npos)
            end = block.size();
        const std::string headerLine = block.substr(pos, end - pos);
        pos = end + 2;
        const auto colon = headerLine.find(':');
        if (headerLine.empty() || colon == std::string::npos)
            continue;
        std::string value = headerLine.substr(colon + 1);
        if (const auto first = value.find_first_not_of(" \t"); first != std::string::npos)
            value.erase(0, first);
        // Assignment lets a repeated name keep its last value.
        parts.headers[headerLine.substr(0, colon)] = value;
    }
    parts.body = raw.substr(blank + 4);
    return parts;
}

} // namespace pavise
