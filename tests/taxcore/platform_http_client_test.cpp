// The back-end HTTP client over a fake plug-in channel: the channel arguments it builds and how
// each kind of reply comes back.
#include "support/await_task.h"
#include "taxcore/fake_backend.h"
#include "utils/platform_http_client.h"

#include <gtest/gtest.h>

namespace korvena::test {
namespace {

// Without a base the path comes back unchanged. Otherwise one slash at the joint is settled and no
// more: a base ending in two slashes keeps both, as the last case shows.
TEST(PlatformHttpClientTest, joinsTheBaseUrlAndThePathWithOneSlash)
{
    struct Case { std::optional<std::string> base; std::string path; std::string url; };
    const std::vector<Case> cases{
        {std::nullopt, "/api/v3/sdc/commands", "/api/v3/sdc/commands"},
        {"https://tax.test/", "api/v3/sdc/status", "https://tax.test/api/v3/sdc/status"},
        {"https://tax.test", "/api/v3/sdc/status", "https://tax.test/api/v3/sdc/status"},
        {"https://tax.test/", "/x", "https://tax.test/x"},
        {"https://tax.test//", "x", "https://tax.test//x"},
    };
    // An empty transport will do, since buildUrl() sends nothing.
    PlatformHttpClient client({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        client.setBaseUrl(c.base);
        EXPECT_EQ(client.buildUrl(c.path), c.url);
    }
}

// The path is called as "a" and as "/a", and both have to reach the route scripted as "/a".
TEST(PlatformHttpClientTest, sendsFourArgumentsWithTheBodyJsonEncoded)
{
    FakeBackend backend;
    backend.script("PUT", "/a", FakeBackend::Reply::http(200, "[]"));
    backend.script("GET", "/b", FakeBackend::Reply::http(200, ""));
    PlatformHttpClient client(backend.transport());
    client.setBaseUrl("https://localhost:8443/");
    client.setHeaders({{"TaxCoreAuthenticationToken", "t"}, {"Accept", "application/json"}});

    (void)awaitTask(client.put("a", Json(std::string("true"))));
    (void)awaitTask(client.put("/a", Json(true)));
    (void)awaitTask(client.get("b"));
    ASSERT_EQ(backend.requests().size(), 3u);
    // A JSON string keeps its quotes, so the text true goes out as 4 + 2 characters, while the
    // boolean in the next request has none.
    EXPECT_EQ(backend.requests()[0].body, std::optional<std::string>("\"true\"")); // six characters
    EXPECT_EQ(backend.requests()[1].body, std::optional<std::string>("true"));     // four
    // A GET has no body at all, which is not the same as an empty one.
    EXPECT_EQ(backend.requests()[2].body, std::nullopt);
    EXPECT_EQ(backend.requests()[2].method, "GET");
    EXPECT_EQ(backend.requests()[2].url, "https://localhost:8443/b");
    EXPECT_EQ(backend.requests()[0].headers.at("TaxCoreAuthenticationToken"), "t");
}

// Any status is handed back as a result for the caller to judge; exceptions are for replies that
// cannot be read and for errors of the channel itself.
TEST(PlatformHttpClientTest, repliesOfEveryStatusAreResultsAndChannelFailuresAreCoded)
{
    using Reply = FakeBackend::Reply;
    struct Case
    {
        const char *name;
        Reply reply;
        // -1 marks a case that has to throw. 0 is a real expectation: a map without a status reads
        // as 0, whereas a status of the wrong type is a failure.
        int status;          // expected result, or
        std::string code;    // the failure's code
        std::string message; // and message ("" = not checked)
    };
    const std::vector<Case> cases{
        {"500 is a result", Reply::http(500, "x"), 500, "", ""},
        {"no status", Reply::raw(host::CodecMap{{"body", "b"}}), 0, "", ""},
        {"null body", Reply::raw(host::CodecMap{{"statusCode", std::int32_t(200)}, {"body", nullptr}}), 200, "", ""},
        {"status as text", Reply::raw(host::CodecMap{{"statusCode", "200"}, {"body", ""}}), -1, "UNKNOWN_ERROR", ""},
        {"not a map", Reply::raw(host::CodecValue("x")), -1, "UNKNOWN_ERROR", ""},
        {"no value", Reply::none(), -1, "NULL_RESPONSE", "Native HTTP request returned null"},
        {"error without message", Reply::error("NETWORK_ERROR"), -1, "NETWORK_ERROR", "Unknown error occurred"},
        {"error with message", Reply::error("SMART_CARD_ERROR", "no card"), -1, "SMART_CARD_ERROR", "no card"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend for each case, so that no scripted reply carries over.
        FakeBackend backend;
        backend.script("GET", "/s", c.reply);
        PlatformHttpClient client(backend.transport());
        client.setBaseUrl("https://localhost:8443");
        if (c.status >= 0) {
            const HttpResponse response = awaitTask(client.get("/s"));
            EXPECT_EQ(response.statusCode, c.status);
            continue;
        }
        try {
            (void)awaitTask(client.get("/s"));
            // Without this line a reply wrongly taken as a result would leave the try block and
            // pass unnoticed.
            ADD_FAILURE() << "no failure";
        } catch (const HttpClientException &e) {
            EXPECT_EQ(e.code(), c.code);
            if (!c.message.empty()) {
                EXPECT_EQ(e.toString(), "HttpClientException: [" + c.code + "] " + c.message);
            }
        }
    }
}

// A body that is absent altogether reads like the null body in the table above. The empty text
// becomes an error only once the caller asks for JSON.
TEST(PlatformHttpClientTest, aNullBodyReadsEmptyAndJsonOfItFails)
{
    FakeBackend backend;
    backend.script("GET", "/s", FakeBackend::Reply::raw(host::CodecMap{{"statusCode", std::int32_t(200)}}));
    PlatformHttpClient client(backend.transport());
    // No base URL is set, so the path is used as the URL.
    const HttpResponse response = awaitTask(client.get("/s"));
    EXPECT_EQ(response.body, "");
    EXPECT_ANY_THROW((void)response.json());
}

} // namespace
} // namespace korvena::test
