// A back-end answer as the plug-in splits it for korvena: status, header fields and body for the
// "httpRequest" reply, and the body of the token endpoint's answer.
#include "fuzz_support.h"

#include "plugin/http_response_parser.h"
#include "plugin/smart_card_ssl_client.h"

using namespace pavise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string raw(fuzz::text(data, size));
    const HttpResponseParts parts = ParseHttpResponse(raw);
    KORVENA_FUZZ_CHECK(parts.body.size() <= raw.size());
    for (const auto &[name, value] : parts.headers)
        KORVENA_FUZZ_CHECK(name.size() + value.size() <= raw.size());
    const std::string body = SmartCardSslClient::ExtractHttpBody(raw);
    KORVENA_FUZZ_CHECK(body.size() <= raw.size());
    return 0;
}
