// The channel "smart_card_ssl" from korvena's side: argument errors, plain HTTPS requests against the
// back-end test server, and what happens without pcscd.
#include "pavise_fixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace korvena;
using namespace korvena::host;
using namespace korvena::test;

namespace {

// The fixture holds no objects: each test builds its own PaviseChannel, and its own BackendServer
// where it needs one. What the tests do share is the process environment, so a test that changes a
// variable has to put it back.
class ChannelTest : public ::testing::Test
{
protected:
    // gtest runs this once, before the suite's first test, so the variable is in place before any
    // test here reaches the card code. Setting it inside a test could come too late. The last
    // argument, 1, replaces a value the environment already had.
    static void SetUpTestSuite()
    {
        // No pcscd for this process: pcsc-lite reads the socket path once, at its first call.
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent-pavise-test/pcscd.comm", 1);
    }
};

// Gives a null value when the answer has no headers entry or the name is not among them. A missing
// header then shows up as a failed comparison instead of a null pointer being followed.
CodecValue header(const MethodResponse &response, const std::string &name)
{
    const CodecValue *headers = response.value.find("headers");
    const CodecValue *value = headers ? headers->find(name) : nullptr;
    return value ? *value : CodecValue();
}

// Each recorded header is a name and value pair. They go into a vector and not a map because
// requestLayout compares the order, and because names that differ in case, or repeat, must stay
// visible.
std::vector<std::pair<std::string, std::string>> headersOf(const nlohmann::ordered_json &request)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto &h : request["headers"])
        result.emplace_back(h[0], h[1]);
    return result;
}

// A TCP listener that never accepts: the kernel completes the connection, nobody ever speaks TLS.
struct MuteListener
{
    int fd = -1;
    // Filled in by the constructor in host byte order, ready to be put into a URL.
    int port = 0;
    MuteListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The braces zero the whole structure, and a port of 0 makes bind choose a free one. Tests
        // therefore need no fixed port number that another process might hold.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // From here the kernel finishes incoming connections by itself and queues them. A client's
        // connect succeeds although accept is never called, so the client gets as far as its TLS
        // handshake and waits there.
        listen(fd, 8);
        socklen_t length = sizeof address;
        // Reads back the port that bind chose. length goes in as the size of the buffer and comes
        // out as the size used, which is why it is a variable.
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // After this the port refuses connections, which silentAndRefusingPeersEndInTime uses to get a
    // port with no listener.
    ~MuteListener() { close(fd); }
};

} // namespace

TEST_F(ChannelTest, methodNamesAndArgumentErrors)
{
    PaviseChannel channel;
    // Two of these names differ from real methods by case alone, so the match must be exact. The
    // URL is a valid one, which leaves the name as the reason for the refusal.
    for (const char *name : {"FetchToken", "httprequest", "", "listreaders"})
        EXPECT_TRUE(channel.call(name, map({{"url", "https://localhost/"}})).isNotImplemented()) << name;

    struct Case { const char *method; CodecValue arguments; const char *code; const char *message; };
    // The rows fix the order of the checks: first that the arguments are a map, then the URL, then
    // the PIN. A wrong type, a null and an empty string count as missing, so a url of 5 gives "URL
    // is required". For httpRequest a URL that is present but unusable is a NETWORK_ERROR instead:
    // an empty port fails as a format error, while 70000, above the highest port 65535, passes the
    // format check and fails at the connection.
    const std::vector<Case> cases{
        {"fetchToken", CodecValue(), "INVALID_ARGUMENTS", "Arguments must be a map"},
        {"fetchToken", CodecValue(CodecList{CodecValue("https://localhost/")}), "INVALID_ARGUMENTS", "Arguments must be a map"},
        {"fetchToken", map({}), "INVALID_ARGUMENTS", "URL is required"},
        {"fetchToken", map({{"url", CodecValue(std::int32_t(5))}, {"pin", "1234"}}), "INVALID_ARGUMENTS", "URL is required"},
        {"fetchToken", map({{"url", ""}, {"pin", "1234"}}), "INVALID_ARGUMENTS", "URL is required"},
        {"fetchToken", map({{"url", "https://localhost/"}}), "INVALID_ARGUMENTS", "PIN is required"},
        {"fetchToken", map({{"url", "https://localhost/"}, {"pin", CodecValue()}}), "INVALID_ARGUMENTS", "PIN is required"},
        {"fetchToken", map({{"url", "https://localhost/"}, {"pin", ""}}), "INVALID_ARGUMENTS", "PIN is required"},
        {"httpRequest", CodecValue("https://localhost/"), "INVALID_ARGUMENTS", "Arguments must be a map"},
        {"httpRequest", map({{"method", "GET"}}), "INVALID_ARGUMENTS", "URL is required"},
        {"httpRequest", map({{"url", CodecValue(true)}}), "INVALID_ARGUMENTS", "URL is required"},
        {"httpRequest", map({{"url", "ftp://localhost/x"}}), "NETWORK_ERROR", "Invalid URL format: ftp://localhost/x"},
        {"httpRequest", map({{"url", "https://localhost:/x"}}), "NETWORK_ERROR", "Invalid URL format: https://localhost:/x"},
        {"httpRequest", map({{"url", "https://localhost:70000/"}}), "NETWORK_ERROR", "Failed to connect to localhost:70000"},
    };
    for (const Case &c : cases) {
        // Many rows share the same code and message, so the trace tells which one failed.
        SCOPED_TRACE(std::string(c.method) + " " + c.message);
        const MethodResponse response = channel.call(c.method, c.arguments);
        ASSERT_TRUE(response.isError());
        EXPECT_EQ(response.code.toStdString(), c.code);
        EXPECT_EQ(response.message.toStdString(), c.message);
        EXPECT_TRUE(response.details.isNull());
    }
}

TEST_F(ChannelTest, withoutPcscd)
{
    PaviseChannel channel;
    // This text is expected bare from listReaders and testConnection, and behind a prefix from
    // fetchToken.
    const std::string noService = "SCardEstablishContext failed with error 0x8010001d (Smart Card service not running)";
    for (const char *method : {"listReaders", "testConnection"}) {
        const MethodResponse response = channel.call(method);
        ASSERT_TRUE(response.isError()) << method;
        EXPECT_EQ(response.code.toStdString(), "SMART_CARD_ERROR");
        EXPECT_EQ(response.message.toStdString(), noService);
    }
    // Both arguments are valid, so the call gets past the argument checks to the card. No test
    // server runs here; the card's error is the one that must come back.
    const MethodResponse token = channel.call("fetchToken", map({{"url", "https://localhost/api/v3/sdc/token"},
                                                                 {"pin", "1234"}}));
    ASSERT_TRUE(token.isError());
    EXPECT_EQ(token.code.toStdString(), "SMART_CARD_ERROR");
    EXPECT_EQ(token.message.toStdString(), "Failed to initialize smart card: " + noService);
}

TEST_F(ChannelTest, requestLayout)
{
    BackendServer server;
    PaviseChannel channel;

    // The two non-ASCII letters make bytes and characters differ: in UTF-8 they take 2 and 3
    // bytes, so the body has 16 characters but 19 bytes. Content-Length must be the 19 that
    // body.size() gives.
    const std::string body = R"({"invoice":"č€"})";
    // The headers are given out of order and with entries that are not text on both sides: a null
    // value, a number as value and a number as name. None of those three may reach the server.
    MethodResponse response = channel.call(
        "httpRequest",
        map({{"method", "POST"},
             {"url", server.url("/api/v3/echo?x=1&y=2")},
             {"headers", CodecValue(CodecMap{{"Zeta", "z"},
                                             {"Authorization", "Bearer secret-token"},
                                             {"content-type", "text/plain"},
                                             {"X-Null", CodecValue()},
                                             {"X-Number", CodecValue(std::int32_t(5))},
                                             {CodecValue(std::int32_t(7)), "seven"}})},
             {"body", body}}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
    EXPECT_EQ(*response.value.find("statusCode"), CodecValue(std::int32_t(200)));
    EXPECT_EQ(header(response, "Content-Type"), CodecValue("application/json"));
    // The echoed path still has its query, so the part after the question mark reached the server.
    EXPECT_EQ(*response.value.find("body"), CodecValue(R"({"path":"/api/v3/echo?x=1&y=2"})"));

    // Without a method it is a GET: no body, so neither Content-Type nor Content-Length.
    response = channel.call("httpRequest", map({{"url", server.url("/status")},
                                                {"headers", CodecValue(CodecMap{{"Accept", "text/html"}})}}));
    ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();

    const auto requests = server.requests();
    // This has to stop the test on a mismatch, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["requestLine"], "POST /api/v3/echo?x=1&y=2 HTTP/1.1");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Between Host and the closing headers, the caller's own come sorted by byte value, not in the
    // order given: Authorization, Zeta, then content-type, as capitals sort before small letters.
    // The added Content-Type and Accept follow. The caller's content-type does not replace the
    // added Content-Type, since the spelling differs.
    EXPECT_EQ(headersOf(requests[0]), (Headers{{"Host", "localhost"},
                                               {"Authorization", "Bearer secret-token"},
                                               {"Zeta", "z"},
                                               {"content-type", "text/plain"},
                                               {"Content-Type", "application/json"},
                                               {"Accept", "application/json"},
                                               {"Content-Length", std::to_string(body.size())},
                                               {"Connection", "close"}}));
    EXPECT_EQ(requests[0]["body"], body);
    EXPECT_EQ(requests[1]["requestLine"], "GET /status HTTP/1.1");
    // The caller's Accept takes the place of the default application/json, so the name appears
    // once.
    EXPECT_EQ(headersOf(requests[1]), (Headers{{"Host", "localhost"}, {"Accept", "text/html"}, {"Connection", "close"}}));
    EXPECT_EQ(requests[1]["body"], "");

    // The debug output names the request, never a header value, the body or the answer.
    const std::string debug = channel.debugOutput();
    EXPECT_NE(debug.find("[SimpleHttpsRequest] Sending HTTP request:\nPOST /api/v3/echo?x=1&y=2 HTTP/1.1\n"),
              std::string::npos);
    EXPECT_NE(debug.find("[SimpleHttpsRequest] TLS handshake successful\n"), std::string::npos);
    // One sample for each kind of content: two header values, a word from the body, and a key from
    // the answer. The key is searched with its quotes, the form it has in the JSON.
    for (const char *secret : {"secret-token", "invoice", "text/plain", "\"path\""})
        EXPECT_EQ(debug.find(secret), std::string::npos) << secret;
}

TEST_F(ChannelTest, lineBreaksInTheMethodOrHeadersAreRefusedBeforeAnythingIsSent)
{
    BackendServer server;
    PaviseChannel channel;
    struct Case { const char *name; std::string method; CodecMap headers; std::string url; };
    // CR and LF are tried together and each alone. The method row shows what is at stake: written
    // out unchanged, it would end the request line after "GET /other HTTP/1.1" and turn the rest
    // into a header, "X: /x HTTP/1.1".
    const std::vector<Case> cases{
        {"value", "GET", {{"X-A", "a\r\nInjected: 1"}}, server.url("/x")},
        {"value LF", "GET", {{"X-A", "a\nInjected: 1"}}, server.url("/x")},
        {"value CR", "GET", {{"X-A", "a\rb"}}, server.url("/x")},
        {"name", "GET", {{"X-A\r\nInjected", "1"}}, server.url("/x")},
        {"method", "GET /other HTTP/1.1\r\nX:", {}, server.url("/x")},
        {"host", "GET", {}, "https://local\r\nhost/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MethodResponse response = channel.call(
            "httpRequest", map({{"method", CodecValue(c.method)}, {"url", CodecValue(c.url)}, {"headers", CodecValue(c.headers)}}));
        // These checks do not stop the test, so the remaining rows still run after a failure.
        EXPECT_FALSE(response.isSuccess());
        EXPECT_EQ(response.code.toStdString(), "NETWORK_ERROR");
        EXPECT_EQ(response.message.toStdString(), "Invalid request: a line break in the method, host or a header");
    }
    // Checked after the loop, so it covers the rows sent towards this server together. It must
    // come before the request with the tab below, which does arrive.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(channel.debugOutput().find("Injected"), std::string::npos);
    // Tabs and other text in values are sent as given.
    EXPECT_TRUE(channel.call("httpRequest", map({{"url", server.url("/x")}, {"headers", CodecValue(CodecMap{{"X-A", "a\tb c"}})}}))
                    .isSuccess());
}

TEST_F(ChannelTest, answersAsTheBackEndSendsThem)
{
    BackendServer server;
    struct Case
    {
        // Also the last part of the path: setAnswer stores the raw bytes under this name and /raw/
        // plus the name fetches them.
        std::string name;
        std::string raw;
        // 0 stands for an answer from which no status could be read; the call still succeeds.
        int status;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    // Serves as both the answer and the expected body. Without CR LF line ends no head is
    // recognised, so the status is 0, there are no headers and the text comes back whole.
    const std::string lfOnly = "HTTP/1.1 200 OK\nContent-Type: application/json\n\n{\"a\":1}";
    // For a repeated header the last value wins, a line without a colon is dropped and padding is
    // trimmed. The chunks of 4, 3 and 1 bytes join to {"a":12}, with the extension after the
    // semicolon ignored. The row with zero bytes gives its length, 43, because a plain literal
    // would end at the first zero: 38 bytes of head and 5 of body. A redirect is handed back and
    // not followed.
    const std::vector<Case> cases{
        {"lf-only", lfOnly, 0, {}, lfOnly},
        {"duplicate", "HTTP/1.1 200 OK\r\nX-Id: first\r\nX-Id: second\r\nno colon here\r\nX-Pad: \t value\r\n\r\nok", 200,
         {{"X-Id", "second"}, {"X-Pad", "value"}}, "ok"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3;ext=1\r\n:12\r\n1\r\n}\r\n0\r\n\r\n", 200,
         {{"Transfer-Encoding", "chunked"}}, "{\"a\":12}"},
        {"zeros", std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\na\0b\0c", 43), 200,
         {{"Content-Length", "5"}}, std::string("a\0b\0c", 5)},
        {"server-error", "HTTP/1.1 500 Internal Server Error\r\n\r\n{\"message\":\"down\"}", 500, {}, "{\"message\":\"down\"}"},
        {"no-content", "HTTP/1.1 204 No Content\r\n\r\n", 204, {}, ""},
        {"no-blank-line", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer", 401, {}, "WWW-Authenticate: Bearer"},
        {"no-space", "HTTP/1.1\r\n\r\nbody", 0, {}, "body"},
        {"redirect", "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\nContent-Length: 0\r\n\r\n", 302,
         {{"Location", "https://elsewhere.test/"}, {"Content-Length", "0"}}, ""},
    };
    PaviseChannel channel;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setAnswer(c.name, c.raw);
        const MethodResponse response = channel.call("httpRequest", map({{"url", server.url("/raw/" + c.name)}}));
        ASSERT_TRUE(response.isSuccess()) << response.message.toStdString();
        EXPECT_EQ(*response.value.find("statusCode"), CodecValue(std::int32_t(c.status)));
        CodecMap headers;
        for (const auto &[name, value] : c.headers)
            headers.emplace_back(CodecValue(name), CodecValue(value));
        EXPECT_EQ(*response.value.find("headers"), CodecValue(headers));
        EXPECT_EQ(*response.value.find("body"), CodecValue(c.body));
    }

    // A server that keeps the connection open after a whole answer does not hold the request up.
    server.setAnswer("keep", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
    // The two bytes that Content-Length announces are there at once, so the answer is complete
    // without waiting for the connection to close.
    PaviseChannel patient({.timeoutSeconds = 20});
    const MethodResponse kept = patient.call("httpRequest", map({{"url", server.url("/raw-open/keep")}}));
    ASSERT_TRUE(kept.isSuccess()) << kept.message.toStdString();
    EXPECT_EQ(*kept.value.find("body"), CodecValue("hi"));

    // A connection closed without any answer.
    server.setAnswer("empty", "");
    // Differs from the 204 row above: a head without a body is an answer, but no bytes at all is
    // an error.
    const MethodResponse empty = channel.call("httpRequest", map({{"url", server.url("/raw/empty")}}));
    ASSERT_TRUE(empty.isError());
    EXPECT_EQ(empty.code.toStdString(), "NETWORK_ERROR");
    EXPECT_EQ(empty.message.toStdString(), "HTTP request failed with empty response");
}

// An answer is whole or it is a failure: one cut off by a reset, one longer than any answer of the
// back end's, one whose length says more than came.
TEST_F(ChannelTest, answersCutShortOrTooLongAreFailures)
{
    BackendServer server;
    PaviseChannel channel;
    using Json = BackendServer::Json;
    // 4194304 bytes, the number the expected message must contain.
    constexpr std::size_t limit = 4 * 1024 * 1024;
    struct Case
    {
        const char *name;
        Json answer;
        // Compared as a prefix, because the number of bytes that arrive before a reset is not
        // fixed.
        std::string message;
    };
    const std::vector<Case> cases{
        {"reset half way", {{"status", 200}, {"body", std::string(3000, '[')}, {"reset", true}}, "The answer was cut off after "},
        {"30 MB", {{"status", 200}, {"body", "[]"}, {"padTo", 30'000'000}}, "The answer exceeds " + std::to_string(limit) + " bytes"},
    };
    const auto status = map({{"method", "PUT"}, {"url", CodecValue(server.url("/api/v3/sdc/status"))}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.forceAnswer("status", c.answer, 1);
        const MethodResponse response = channel.call("httpRequest", status);
        ASSERT_TRUE(response.isError());
        EXPECT_EQ(response.code.toStdString(), "NETWORK_ERROR");
        EXPECT_TRUE(response.message.toStdString().starts_with(c.message)) << response.message.toStdString();
    }
    server.setAnswer("short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
    const MethodResponse cut = channel.call("httpRequest", map({{"url", server.url("/raw/short")}}));
    ASSERT_TRUE(cut.isError());
    // The count covers head and body: 17 bytes of status line, 20 of Content-Length, 2 of blank
    // line and 4 of "half" make 43. The announced body was 10 bytes.
    EXPECT_EQ(cut.message.toStdString(), "The answer was cut off after 43 bytes");
    // Just below the limit is an answer like any other.
    const std::size_t head = std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4194200\r\nConnection: close\r\n\r\n").size();
    // The sample head is 95 bytes long, so padTo is 4194304 - 95 = 4194209. That has seven digits
    // like the 4194200 in the sample, so the real length does not change the size of the head.
    server.forceAnswer("status", Json{{"status", 200}, {"body", "[]"}, {"padTo", limit - head}}, 1);
    const MethodResponse large = channel.call("httpRequest", status);
    ASSERT_TRUE(large.isSuccess()) << large.message.toStdString();
    EXPECT_EQ(*large.value.find("statusCode"), CodecValue(std::int32_t(200)));
}

TEST_F(ChannelTest, silentAndRefusingPeersEndInTime)
{
    BackendServer server;
    PaviseChannel channel({.timeoutSeconds = 1});

    // Here the wait is for the answer after the request; the mute listener below stalls one step
    // earlier, in the handshake. The two messages must tell these cases apart.
    MethodResponse response = channel.call("httpRequest", map({{"url", server.url("/silence")}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.code.toStdString(), "NETWORK_ERROR");
    EXPECT_EQ(response.message.toStdString(), "No answer from the server within 1 s");

    MuteListener mute;
    const std::string muteUrl = "https://127.0.0.1:" + std::to_string(mute.port) + "/";
    response = channel.call("httpRequest", map({{"url", muteUrl}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.message.toStdString(), "SSL_connect failed: TLS handshake with 127.0.0.1:"
                                                  + std::to_string(mute.port) + " timed out after 1 s");

    // Nobody listens on a port that was just closed.
    int closedPort = 0;
    {
        // The port number is copied out before the block ends, and the end of the block closes the
        // socket.
        MuteListener gone;
        closedPort = gone.port;
    }
    response = channel.call("httpRequest", map({{"url", "https://127.0.0.1:" + std::to_string(closedPort) + "/"}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.message.toStdString(), "Failed to connect to 127.0.0.1:" + std::to_string(closedPort));
}

// The time-out means in the plug-in what it means in korvena: the value korvena read.
TEST_F(ChannelTest, theTimeOutIsTheOneKorvenaRead)
{
    BackendServer server;
    // The value is given as text with spaces around it, and the message below must still say 1 s.
    PaviseChannel channel({.timeoutSetting = " 1 "});
    const MethodResponse response = channel.call("httpRequest", map({{"url", server.url("/silence")}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.message.toStdString(), "No answer from the server within 1 s");
}

TEST_F(ChannelTest, serverMustBeTrustedAndNamed)
{
    // The handshake's failure names the certificate's fault.
    const std::string verifyFailed = "SSL_connect failed: 1 - error:0A000086:SSL routines::certificate verify failed";
    {
        BackendServer server;
        PaviseChannel untrusting({.trustTestCa = false});
        const MethodResponse response = untrusting.call("httpRequest", map({{"url", server.url("/x")}}));
        ASSERT_TRUE(response.isError());
        EXPECT_EQ(response.code.toStdString(), "NETWORK_ERROR");
        EXPECT_EQ(response.message.toStdString(),
                  verifyFailed + " (server certificate: self-signed certificate in certificate chain)");
        // The handshake fails before any HTTP is written, so the server must have recorded
        // nothing.
        EXPECT_TRUE(server.requests().empty());

        // The test CA's certificate names localhost and 127.0.0.1: both pass when it is trusted.
        PaviseChannel trusting;
        EXPECT_TRUE(trusting.call("httpRequest", map({{"url", server.url("/x", "127.0.0.1")}})).isSuccess());
    }
    // A certificate of the trusted CA for another name.
    const auto pki = PaviseChannel::testPki();
    BackendServer misnamed({.cert = pki / "pki.pem", .key = pki / "pki.key.pem"});
    PaviseChannel channel;
    const MethodResponse response = channel.call("httpRequest", map({{"url", misnamed.url("/x")}}));
    ASSERT_TRUE(response.isError());
    EXPECT_EQ(response.message.toStdString(), verifyFailed + " (server certificate: unsuitable certificate purpose)");
    EXPECT_TRUE(misnamed.requests().empty());

    // Roots that do not load trust nothing: the request stops before it connects, saying so.
    setenv("SSL_CERT_FILE", "/nonexistent-pavise-test/roots.pem", 1);
    PaviseChannel rootless;
    const MethodResponse unrooted = rootless.call("httpRequest", map({{"url", misnamed.url("/x")}}));
    // The variable stays set while the channel is built and used. It is removed before the
    // assertions because a failing ASSERT leaves the test at once, and later tests in this process
    // would then run without roots.
    unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(unrooted.isError());
    EXPECT_EQ(unrooted.message.toStdString(), "The trusted root certificates could not be loaded");
    // Covers both calls aimed at this server, the one with the rejected certificate and the one
    // without roots.
    EXPECT_TRUE(misnamed.requests().empty());
}
