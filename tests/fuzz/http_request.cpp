// The local API's request parser, fed as a client on the LAN might send: all at once, and in
// pieces. Both must read the same requests and end the same way.
#include "fuzz_support.h"

#include "server/api_http_server.h"
#include "server/http_request_parser.h"
#include "server/normalize_endpoint_paths.h"

#include <vector>

using namespace korvena;

namespace {

struct Outcome
{
    std::vector<ApiRequest> requests;
    HttpRequestParser::State state = HttpRequestParser::State::head;
    int failure = 0;
};

bool sameRequest(const ApiRequest &a, const ApiRequest &b)
{
    return a.method == b.method && a.url == b.url && a.relativePath == b.relativePath && a.headers == b.headers
           && a.body == b.body;
}

// The connection's loop: every request the bytes so far hold, then the next bytes.
Outcome read(const std::vector<std::span<const std::uint8_t>> &parts, qint64 maxRequest, qsizetype maxHead)
{
    Outcome outcome;
    HttpRequestParser parser(maxRequest, maxHead);
    for (const std::span<const std::uint8_t> part : parts) {
        parser.append(QByteArrayView(part.data(), qsizetype(part.size())));
        while (std::optional<ApiRequest> request = parser.next()) {
            // What the server does with each request before it is routed.
            (void)ApiHttpServer::closesAfterReply(*request, parser.isHttp10());
            (void)request->header("Host");
            ApiRequest normalised = normalizeEndpointPaths(*request);
            KORVENA_FUZZ_CHECK(normalised.method == request->method);
            outcome.requests.push_back(std::move(*request));
        }
        // A head still being read never holds more than its limit.
        if (parser.state() == HttpRequestParser::State::head)
            KORVENA_FUZZ_CHECK(parser.buffered() <= maxHead);
        KORVENA_FUZZ_CHECK(parser.announced() <= maxRequest);
    }
    outcome.state = parser.state();
    outcome.failure = parser.state() == HttpRequestParser::State::failed ? parser.failure().status : 0;
    return outcome;
}

void compare(const Outcome &whole, const Outcome &split)
{
    KORVENA_FUZZ_CHECK(whole.requests.size() == split.requests.size());
    for (std::size_t i = 0; i < whole.requests.size(); ++i)
        KORVENA_FUZZ_CHECK(sameRequest(whole.requests[i], split.requests[i]));
    KORVENA_FUZZ_CHECK(whole.state == split.state);
    KORVENA_FUZZ_CHECK(whole.failure == split.failure);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::span<const std::uint8_t>> split = fuzz::pieces(data, size);
    const std::vector<std::span<const std::uint8_t>> whole{std::span<const std::uint8_t>(data, size)};
    // The server's own limits, and small ones that inputs of a few kilobytes reach.
    const HttpServerLimits limits;
    compare(read(whole, limits.maxRequestBytes, limits.maxHeadBytes), read(split, limits.maxRequestBytes, limits.maxHeadBytes));
    compare(read(whole, 64, 128), read(split, 64, 128));
    return 0;
}
