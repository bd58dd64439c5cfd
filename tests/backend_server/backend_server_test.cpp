// The back-end test server as its clients meet it: real TLS on loopback, scripted through its
// control port by the support helper.
#include "models/taxcore/audit_package.h"
#include "support/backend_server.h"
#include "support/tls_client.h"
#include "utils/base64.h"
#include "utils/helpers.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdio>

using namespace korvena;
using namespace korvena::test;
using Json = BackendServer::Json;

namespace {

// The directory comes from the build as a macro. The tests read the card's certificate and key,
// the back end's public key, the server's key and the CA certificate from it.
const std::filesystem::path pki = KORVENA_TEST_PKI_DIR;

// The flag picks the PEM reader, because a private key file and a public key file carry different
// PEM labels. The returned pointer owns the key and frees it with EVP_PKEY_free.
std::shared_ptr<EVP_PKEY> readKey(const char *name, bool isPrivate)
{
    FILE *file = std::fopen((pki / name).c_str(), "r");
    EVP_PKEY *key = isPrivate ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr)
                              : PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server, an
// empty log and no token.
class BackendServerTest : public ::testing::Test
{
protected:
    // Sends the current token with the request, even while it is still empty. A test that must
    // leave the header out calls tlsExchange directly.
    TlsReply call(const std::string &method, const std::string &path, const std::string &body = {},
                  std::vector<std::pair<std::string, std::string>> headers = {})
    {
        // The token goes in front of the caller's headers; logKeepsRequestsAndHeaderLinesInOrder
        // relies on this position when it compares the logged header lines.
        headers.insert(headers.begin(), {"TaxCoreAuthenticationToken", token});
        return tlsExchange(server.port(), {.method = method, .path = path, .headers = headers, .body = body});
    }

    // The token over mutual TLS with the PKI applet's certificate, as the card fetches it.
    TlsReply fetchToken()
    {
        return tlsExchange(server.port(), {.path = "/api/v3/sdc/token", .clientCert = pki / "pki.pem",
                                           .clientKey = pki / "pki.key.pem"});
    }

    // Stores the token for later use by call(). A failed assertion here ends this helper but not
    // the test that called it, which then goes on with the old token.
    void signIn()
    {
        const TlsReply reply = fetchToken();
        ASSERT_EQ(reply.status, 200) << reply.body;
        token = Json::parse(reply.body).at("token");
    }

    // Builds the body of an audit request: the invoice text sealed for the given key, as JSON
    // text. Naming another key file gives a package the server cannot open.
    static std::string package(const std::string &invoice, const std::string &invoiceNumber,
                               const char *publicKey = "backend.pub.pem")
    {
        const Bytes data(invoice.begin(), invoice.end());
        // The file name decides how the key is read: server.key.pem is parsed as a private key,
        // while backend.pub.pem is parsed as a public one.
        const bool isPrivate = std::string_view(publicKey).ends_with(".key.pem");
        return AuditPackage::generateFrom(data, invoiceNumber, RsaPublicKey(readKey(publicKey, isPrivate)))
            .toJson()
            .dump();
    }

    BackendServer server;
    std::string token;
};

TEST_F(BackendServerTest, tokenOnlyForTheCardCertificate)
{
    const TlsReply anonymous = tlsExchange(server.port(), {.path = "/api/v3/sdc/token"});
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, R"({"message":"Client certificate required"})");

    // Without a serial number the token applies to whichever card has no token of its own.
    server.setToken("card-token", "2098-05-06T07:08:09.000Z");
    const TlsReply granted = fetchToken();
    ASSERT_EQ(granted.status, 200);
    EXPECT_EQ(granted.body, R"({"token":"card-token","expiresAt":"2098-05-06T07:08:09.000Z"})");

    // A token of its own for one card; the certificate's serial number tells which card asks.
    server.setToken("second-card", "2098-01-01T00:00:00Z", "KVTS0002");
    // The certificate in pki.pem belongs to KVTS0001, so the entry for KVTS0002 leaves the general
    // token in force. The entry set next matches the serial number and wins over it.
    EXPECT_EQ(Json::parse(fetchToken().body)["token"], "card-token");
    server.setToken("first-card", "2098-01-01T00:00:00Z", "KVTS0001");
    EXPECT_EQ(Json::parse(fetchToken().body)["token"], "first-card");

    const auto requests = server.requestsTo("token");
    // One anonymous request and three calls of fetchToken. The setToken calls go through the
    // control port and are not logged as requests.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(requests[0]["clientCertificate"].is_null());
    EXPECT_EQ(requests[0]["answer"], 401);
    EXPECT_EQ(requests[1]["clientCertificate"]["trusted"], true);
    EXPECT_EQ(requests[1]["answer"], 200);
}

TEST_F(BackendServerTest, everyEndpointWantsAnIssuedUnexpiredToken)
{
    struct Case
    {
        std::string method, path, body;
    };
    // Each body is one its endpoint accepts, so the difference between 401 and 200 in the rounds
    // below depends on the token alone.
    const std::vector<Case> endpoints{{"POST", "/api/v3/sdc/audit", package("{}", "N-1")},
                                      {"POST", "/api/v3/sdc/audit-proof", R"({"auditRequestPayload":"AAAA"})"},
                                      {"PUT", "/api/v3/sdc/status", "\"true\""},
                                      {"GET", "/api/v3/sdc/commands", ""},
                                      {"PUT", "/api/v3/sdc/commands/abc", "true"}};
    // Captures by reference, so each round sends whatever token holds at that moment.
    const auto statuses = [&] {
        std::vector<int> result;
        for (const Case &c : endpoints)
            result.push_back(call(c.method, c.path, c.body).status);
        return result;
    };
    // The parentheses matter: they make five copies of the status, one for each endpoint, where
    // braces would mean a list of two elements.
    const std::vector<int> refused(endpoints.size(), 401), served(endpoints.size(), 200);

    EXPECT_EQ(statuses(), refused) << "no header";
    // Knowing the server's preset token is not enough; it becomes valid once the token endpoint
    // has handed it out, which signIn does next.
    token = "test-access-token";
    EXPECT_EQ(statuses(), refused) << "the configured token before it was issued";
    signIn();
    EXPECT_EQ(statuses(), served);
    EXPECT_EQ(tlsExchange(server.port(), {.method = "PUT", .path = "/api/v3/sdc/status", .body = "\"true\""}).status,
              401)
        << "the header missing again";

    // Fetching an expired token still succeeds, as signIn asserts status 200. The refusal comes
    // when the token is used.
    server.setToken("old-token", "2001-01-01T00:00:00Z");
    signIn();
    EXPECT_EQ(statuses(), refused) << "an expired token";
}

TEST_F(BackendServerTest, auditOpensThePackageAndAnswersTheScriptedVerdict)
{
    signIn();
    const std::string invoice = R"({"invoiceRequest":{"invoiceType":"Normal"},"invoiceResult":{"totalAmount":100}})";
    // Verdicts are used up in order and the last one repeats: the three N-2 requests below get 1,
    // 4 and 4. N-3 has no script and gets the default 5.
    server.setVerdicts("N-2", {1, 4});
    server.setDefaultVerdict(5);
    // The return value holds the commands as queued, including their generated ids, so the reply
    // can be compared with it as a whole.
    const Json pending = server.queueAuditCommands(BackendServer::command(1, "ntp.test.example"));

    const auto verdict = [&](const std::string &number) {
        const TlsReply reply = call("POST", "/api/v3/sdc/audit", package(invoice, number),
                                    {{"Content-Type", "application/json"}});
        EXPECT_EQ(reply.status, 200);
        return Json::parse(reply.body);
    };
    const Json first = verdict("N-2");
    EXPECT_EQ(first["status"], 1);
    EXPECT_EQ(first["commands"], pending) << "the audit queue goes with the next reply";
    // The first reply emptied the command queue, so this one carries an empty array and not the
    // same commands again.
    EXPECT_EQ(verdict("N-2"), Json::parse(R"({"commands":[],"status":4})"));
    EXPECT_EQ(verdict("N-2")["status"], 4) << "the last verdict stays";
    EXPECT_EQ(verdict("N-3")["status"], 5) << "the default";

    // A package sealed for another key does not open: status 0.
    EXPECT_EQ(Json::parse(call("POST", "/api/v3/sdc/audit", package(invoice, "N-4", "server.key.pem")).body)["status"], 0);
    // One whose key opens but is no AES-256 key.
    AuditPackage shortKey = AuditPackage::fromJson(Json::parse(package(invoice, "N-5")));
    // The IV is sealed for the same RSA key, so it opens in the key's place, but to 16 bytes where
    // AES-256 needs 32. This fails after the RSA step, while N-4 fails in it.
    shortKey.key = shortKey.iv;
    EXPECT_EQ(Json::parse(call("POST", "/api/v3/sdc/audit", shortKey.toJson().dump()).body)["status"], 0);
    // A body without the package's other fields is refused as a bad request and leaves no entry
    // among the audits counted below.
    EXPECT_EQ(call("POST", "/api/v3/sdc/audit", R"({"iv":"x"})").status, 400);

    const Json audits = server.audits();
    // Three requests for N-2 and one each for N-3, N-4 and N-5. The first four opened; the last
    // two are recorded with an error and no invoice.
    ASSERT_EQ(audits.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(audits[i]["invoice"], invoice) << i;
        EXPECT_TRUE(audits[i]["error"].is_null());
    }
    EXPECT_EQ(audits[3]["invoiceNumber"], "N-3");
    EXPECT_TRUE(audits[4]["invoice"].is_null());
    EXPECT_EQ(audits[4]["error"], "key or IV does not decrypt");
    EXPECT_EQ(audits[5]["error"], "key of 16 bytes, IV of 16");
    // The log carries the opened invoice beside the request.
    EXPECT_EQ(server.requestsTo("audit")[0]["audit"]["invoice"], invoice);
}

TEST_F(BackendServerTest, proofOfAuditIsAnsweredWithASignedCommand)
{
    signIn();
    const std::string requestPayload = "the card's audit request";
    // The payload travels as base64, but the signature checked below covers the decoded bytes, not
    // the base64 text.
    const std::string proof = Json{{"auditRequestPayload", base64Encode(Bytes(requestPayload.begin(), requestPayload.end()))},
                                   {"limit", "1000"},
                                   {"sum", "20"}}
                                  .dump();
    EXPECT_EQ(call("POST", "/api/v3/sdc/audit-proof", proof).status, 200);
    // The reply to the proof itself carries no command that is checked here; the signed command
    // waits in the status queue and arrives with the next status report.
    const Json commands = Json::parse(call("PUT", "/api/v3/sdc/status", "\"true\"").body);
    ASSERT_TRUE(commands.is_array());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["type"], 5);
    const std::optional<Bytes> signature = base64Decode(commands[0]["payload"].get<std::string>());
    ASSERT_TRUE(signature);
    const auto key = readKey("backend.pub.pem", false);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Verifies with SHA-256 and OpenSSL's default padding for the key, which for RSA is PKCS #1
    // v1.5. Both calls return 1 on success; a bad signature gives 0 and other errors may be
    // negative, hence the comparison with 1.
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                               reinterpret_cast<const unsigned char *>(requestPayload.data()), requestPayload.size()),
              1);
    EXPECT_EQ(call("PUT", "/api/v3/sdc/status", "\"true\"").body, "[]") << "served once";

    // With automatic proofs off the request is still accepted, but no command is queued for the
    // next status report.
    server.setAutoProof(false);
    EXPECT_EQ(call("POST", "/api/v3/sdc/audit-proof", proof).status, 200);
    EXPECT_EQ(call("PUT", "/api/v3/sdc/status", "\"true\"").body, "[]");
}

// Does without the fixture because the startup commands have to be passed when the server is
// constructed.
TEST(BackendServerCommands, startUpAndStatusQueuesAndReports)
{
    // One command comes from the helper, which generates its id, and one is written out in full,
    // to show that the server passes given ids and uids through unchanged.
    const Json startup = Json::array({BackendServer::command(7, Json{{"environmentName", "Sandbox"}}),
                                      {{"commandId", "rates-1"}, {"type", 0}, {"payload", "[]"}, {"uid", "KVTS0001"}}});
    BackendServer server({.startupCommands = startup});
    const TlsReply granted = tlsExchange(server.port(), {.path = "/api/v3/sdc/token", .clientCert = pki / "pki.pem",
                                                         .clientKey = pki / "pki.key.pem"});
    const std::string token = Json::parse(granted.body).at("token");
    const auto call = [&](const std::string &method, const std::string &path, const std::string &body = {}) {
        return tlsExchange(server.port(),
                           {.method = method, .path = path, .headers = {{"TaxCoreAuthenticationToken", token}}, .body = body});
    };

    const Json served = Json::parse(call("GET", "/api/v3/sdc/commands").body);
    ASSERT_EQ(served.size(), 2u);
    // (std::regex trips g++ 12's uninitialised-use warning in the sanitizer build.)
    static const QRegularExpression uuidV4(QStringLiteral(
        "\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    EXPECT_TRUE(uuidV4.match(QString::fromStdString(served[0]["commandId"].get<std::string>())).hasMatch());
    EXPECT_EQ(served[0]["type"], 7);
    // A JSON payload is carried as its serialized text, so the field is a string and not a nested
    // object.
    EXPECT_EQ(served[0]["payload"], R"({"environmentName":"Sandbox"})");
    EXPECT_TRUE(served[0]["uid"].is_null());
    EXPECT_EQ(served[1], startup[1]);
    EXPECT_EQ(call("GET", "/api/v3/sdc/commands").body, "[]");

    // The commands come back with their generated ids; the second report below needs such an id to
    // name its command.
    const Json queued = server.queueStatusCommands(Json::array({BackendServer::command(2, "https://verify.test/v/?vl=")}));
    EXPECT_EQ(Json::parse(call("PUT", "/api/v3/sdc/status", "\"true\"").body), queued);

    EXPECT_EQ(call("PUT", "/api/v3/sdc/commands/rates-1", "true").status, 200);
    EXPECT_EQ(call("PUT", "/api/v3/sdc/commands/" + queued[0]["commandId"].get<std::string>(), "false").status, 200);
    // Reports are kept in the order of arrival, with the raw body beside the success flag read
    // from it.
    EXPECT_EQ(server.reports(), Json::parse(R"([{"commandId":"rates-1","success":true,"body":"true"},)"
                                            R"({"commandId":")" + queued[0]["commandId"].get<std::string>()
                                            + R"(","success":false,"body":"false"}])"));
}

TEST_F(BackendServerTest, forcedAnswersAndMalformedReplies)
{
    signIn();
    // The last argument is how many requests the forced answer covers: the first two audits get
    // 503 and the third is handled normally.
    server.force("audit", 503, std::nullopt, 2);
    server.force("status", 200, "[{oops", 1);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call("POST", "/api/v3/sdc/audit", package("{}", "N-5")).status, 503) << i;
    EXPECT_EQ(call("POST", "/api/v3/sdc/audit", package("{}", "N-5")).status, 200) << "recovered";
    const TlsReply malformed = call("PUT", "/api/v3/sdc/status", "\"true\"");
    EXPECT_EQ(malformed.status, 200);
    EXPECT_EQ(malformed.body, "[{oops");
    // The malformed answer was forced once, so the normal empty queue is back.
    EXPECT_EQ(call("PUT", "/api/v3/sdc/status", "\"true\"").body, "[]");

    // "*" covers every endpoint, the token one too, until cleared.
    server.force("*", 500);
    EXPECT_EQ(fetchToken().status, 500);
    EXPECT_EQ(call("GET", "/api/v3/sdc/commands").status, 500);
    server.clearForces();
    EXPECT_EQ(call("GET", "/api/v3/sdc/commands").status, 200);
    const auto audits = server.requestsTo("audit");
    // Forced requests are logged like the others: two answered 503 and the one that recovered.
    ASSERT_EQ(audits.size(), 3u);
    EXPECT_EQ(audits[0]["forced"], true);
    EXPECT_EQ(audits[0]["answer"], 503);
    // An endpoint name the server does not know is reported to the test as an exception, so a
    // misspelt name cannot pass unnoticed.
    EXPECT_THROW(server.force("nowhere", 500), std::runtime_error);
}

TEST_F(BackendServerTest, silentModeReadsAndNeverAnswers)
{
    signIn();
    // Has to follow signIn: "*" covers the token endpoint as well, and fetching the token would
    // use up the single silent answer.
    server.silence("*", 1);
    // Calls tlsExchange directly because call() cannot set a timeout; 700 ms bounds the wait for a
    // reply that will not come.
    const TlsReply silent = tlsExchange(server.port(), {.method = "PUT",
                                                        .path = "/api/v3/sdc/status",
                                                        .headers = {{"TaxCoreAuthenticationToken", token}},
                                                        .body = "\"true\"",
                                                        .timeoutMs = 700});
    EXPECT_FALSE(silent.answered);
    const auto requests = server.requestsTo("status");
    ASSERT_EQ(requests.size(), 1u);
    // A null answer beside the complete body shows that the server read the request and then kept
    // quiet.
    EXPECT_TRUE(requests[0]["answer"].is_null());
    EXPECT_EQ(requests[0]["body"], "\"true\"");
    EXPECT_EQ(call("PUT", "/api/v3/sdc/status", "\"true\"").status, 200) << "silent once";
}

TEST_F(BackendServerTest, logKeepsRequestsAndHeaderLinesInOrder)
{
    signIn();
    call("GET", "/api/v3/sdc/commands", {}, {{"Content-Type", "application/json"}, {"Accept", "application/json"}});
    call("PUT", "/api/v3/sdc/commands/c-1", "true");
    call("PUT", "/api/v3/sdc/status", "\"true\"");
    EXPECT_TRUE(server.waitForRequests("status", 1, std::chrono::milliseconds(0)));
    // An empty name counts requests to every endpoint. Four have been made, the token request
    // included, so waiting for a fifth runs out after 50 ms.
    EXPECT_FALSE(server.waitForRequests("", 5, std::chrono::milliseconds(50)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::string> lines;
    for (const Json &request : requests)
        lines.push_back(request["requestLine"]);
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /api/v3/sdc/token HTTP/1.1", "GET /api/v3/sdc/commands HTTP/1.1",
                                               "PUT /api/v3/sdc/commands/c-1 HTTP/1.1", "PUT /api/v3/sdc/status HTTP/1.1"}));
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(BackendServer::headersOf(requests[1]), (Headers{{"Host", "localhost"},
                                                              {"TaxCoreAuthenticationToken", token},
                                                              {"Content-Type", "application/json"},
                                                              {"Accept", "application/json"},
                                                              {"Connection", "close"}}));
    EXPECT_EQ(requests[2]["endpoint"], "command-report");
    EXPECT_EQ(requests[2]["body"], "true");
    EXPECT_EQ(requests[3]["body"], "\"true\"");
    // Clears the log but not the issued token, which is still accepted below.
    server.clearLog();
    EXPECT_TRUE(server.requests().empty());

    // Bytes that are not UTF-8 and a Content-Length that is no number are logged, and the server
    // goes on serving.
    EXPECT_EQ(call("PUT", "/api/v3/sdc/commands/c-2", "\xff\xfe").status, 200);
    // Sent without a token, which is why the log shows 401 for it; the request that follows proves
    // the server still serves.
    tlsExchange(server.port(), {.method = "PUT", .path = "/api/v3/sdc/status", .headers = {{"Content-Length", "many"}}});
    EXPECT_EQ(call("GET", "/api/v3/sdc/commands").status, 200);
    const auto after = server.requests();
    ASSERT_EQ(after.size(), 3u);
    // Each invalid byte is logged as U+FFFD, three bytes in UTF-8, so the two bytes sent become
    // six.
    EXPECT_EQ(after[0]["body"], "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(after[1]["answer"], 401);
}

} // namespace

namespace {

// Started in a network namespace of its own, as beside a korvena that runs in one: the control
// socket still reaches it, and its API answers on that namespace's loopback only.
TEST(BackendServerNamespace, servesTheLoopbackOfItsNamespace)
{
    // Creating a network namespace needs privileges that a build machine or container may lack, so
    // a trial run decides whether to skip.
    if (std::system("unshare --net true 2>/dev/null") != 0)
        GTEST_SKIP() << "no network namespaces here";
    // The server's own command line follows the script, so its program becomes $0 and its
    // arguments $@. Loopback is down in a new namespace and must be brought up first. The exec
    // keeps the process id, so server.pid() leads to the namespace.
    BackendServer server({.launcher = {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""}});
    server.setToken("namespace-token", "2097-01-01T00:00:00Z");
    const std::string pkiDir = pki.string();
    // Enters just the network namespace of the server, so curl still sees the certificate files
    // under their usual paths.
    const std::string fetch = "nsenter --net=/proc/" + std::to_string(server.pid())
                              + "/ns/net curl -s --cacert " + pkiDir + "/ca.pem --cert " + pkiDir + "/pki.pem --key "
                              + pkiDir + "/pki.key.pem " + server.url("/api/v3/sdc/token");
    FILE *pipe = popen(fetch.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    char chunk[512];
    // Reads until fread returns 0, so an answer longer than one chunk is put together whole.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        answer.append(chunk, n);
    pclose(pipe);
    EXPECT_EQ(Json::parse(answer)["token"], "namespace-token");
    EXPECT_EQ(server.requestsTo("token").size(), 1u);
    // The test process never left its own namespace, so the same port number leads nowhere from
    // here.
    EXPECT_THROW(tlsExchange(server.port(), {.path = "/api/v3/sdc/token"}), std::runtime_error)
        << "nothing listens on this namespace's loopback";
}

} // namespace
