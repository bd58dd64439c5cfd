// The route table over real HTTP: liveness, lower-casing, HEAD twins, 404s and the documentation.
#include "server_test_support.h"

#include "models/exceptions/app_exception.h"
#include "utils/settings.h"
#include "utils/json_writer.h"

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

// Takes the fixture's defaults, so each test has a freshly started server with echo handlers and
// no additional host names.
class Routing : public ServerFixture
{
};

Json bodyJson(const HttpReply &reply)
{
    return parseJson(reply.body.toStdString());
}

TEST_F(Routing, RootAnswersOkAndHeadHasNoBody)
{
    HttpReply get = request("GET", u"/"_s);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "OK");
    EXPECT_EQ(get.header("Content-Type"), "text/plain");

    HttpReply head = request("HEAD", u"/"_s);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    // The length is that of the "OK" a GET would have sent, although HEAD leaves the body out.
    EXPECT_EQ(head.header("Content-Length"), "2");
}

// Each echo handler writes its own name into the reply, so the test shows which slot of the
// handler table a path is wired to, beyond the fact that something answered. A new API route needs
// a row here and an entry in the route table test.
TEST_F(Routing, EachRouteReachesItsHandler)
{
    struct Case { const char *method; const char *path; const char *handler; };
    const Case cases[] = {
        {"POST", "/api/v3/invoices", "createInvoice"},
        {"GET", "/api/v3/invoices/last", "getLastInvoice"},
        {"GET", "/api/v3/invoices/ABC123", "getInvoiceByRefNumber"},
        {"POST", "/api/v3/pin", "verifyPin"},
        {"GET", "/api/v3/status", "getStatus"},
        {"GET", "/api/v3/attention", "getAttention"},
        {"GET", "/api/v3/environment-parameters", "getEnvironmentParameters"},
        // capitals anywhere in the path are lowered before matching
        {"GET", "/API/V3/STATUS", "getStatus"},
        {"POST", "/Api/V3/Pin", "verifyPin"},
        {"GET", "/api/v3/INVOICES/LAST", "getLastInvoice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const HttpReply reply = request(c.method, QString::fromLatin1(c.path), "{}");
        // Stops this test before the body is parsed, because the text of a 404 page is not JSON.
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
        EXPECT_EQ(bodyJson(reply)["handler"], c.handler);
    }
}

// Lower-casing covers the whole path, captured values included, but stops at the question mark:
// "ABC-def_9" reaches the handler as "abc-def_9", while "Mode=X" keeps its capitals. Handlers
// therefore cannot rely on the case of an id taken from the path.
TEST_F(Routing, PathParametersArriveLowerCasedAndQueryIsKept)
{
    const HttpReply reply = request("GET", u"/api/v3/Invoices/ABC-def_9?Mode=X"_s);
    ASSERT_EQ(reply.status, 200);
    const Json body = bodyJson(reply);
    EXPECT_EQ(body["handler"], "getInvoiceByRefNumber");
    EXPECT_EQ(body["params"]["invoiceId"], "abc-def_9");
    EXPECT_EQ(body["path"], "/api/v3/invoices/abc-def_9");
    EXPECT_EQ(body["query"], "Mode=X");
}

// Compares each HEAD reply with a real GET of the same path, so the expected length follows the
// handler's output and no number has to be kept up to date. The list mixes API routes, a path in
// capitals and the documentation page.
TEST_F(Routing, HeadTwinsRunTheGetHandlerWithoutBody)
{
    for (const char *path : {"/api/v3/status", "/api/v3/invoices/last", "/API/V3/ATTENTION", "/docs"}) {
        SCOPED_TRACE(path);
        const HttpReply get = request("GET", QString::fromLatin1(path));
        const HttpReply head = request("HEAD", QString::fromLatin1(path));
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(head.body.isEmpty());
        EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
        EXPECT_EQ(head.header("Content-Length").toInt(), get.body.size());
    }
    // HEAD has no twin for POST routes.
    EXPECT_EQ(request("HEAD", u"/api/v3/pin"_s).status, 404);
}

// A known path with the wrong method ends in the same plain 404 as an unknown path; there is no
// separate "method not allowed" answer. The rows also fix the edges of matching: "/api/v3/status/"
// fails on its trailing slash, and "/docsx" merely begins with the same letters as the
// documentation mount.
TEST_F(Routing, UnknownPathsAndMethodsEndAtPageNotFound)
{
    struct Case { const char *method; const char *path; };
    const Case cases[] = {
        {"GET", "/api/v3/invoices"},       {"POST", "/api/v3/status"},    {"GET", "/api/v3/invoices/a/b"},
        {"GET", "/api/v3/pin"},            {"PUT", "/api/v3/invoices"},   {"DELETE", "/api/v3/status"},
        {"GET", "/api/v3"},                {"GET", "/api/v3/"},           {"GET", "/api/v2/status"},
        {"GET", "/nothing"},               {"POST", "/"},                 {"GET", "/docsx"},
        {"OPTIONS", "/api/v3/invoices"},   {"GET", "/api/v3/status/"},    {"PATCH", "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const HttpReply reply = request(c.method, QString::fromLatin1(c.path));
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "Page not found");
        EXPECT_EQ(reply.header("Content-Type"), "text/plain");
    }
}

TEST_F(Routing, DocsServeThePageAndTheDescription)
{
    // Paths below the mount that name no real file still get the HTML page, so "/docs/a/b" is not
    // a 404.
    for (const char *path : {"/docs", "/docs/", "/docs/index.html", "/docs/a/b", "/DOCS"}) {
        SCOPED_TRACE(path);
        const HttpReply reply = request("GET", QString::fromLatin1(path));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "text/html");
        EXPECT_TRUE(reply.body.contains("<html"));
        // The header that opens a reply to other origins belongs to the YAML description alone, as
        // the second loop checks.
        EXPECT_FALSE(reply.hasHeader("Access-Control-Allow-Origin"));
    }
    // The method plays no part.
    EXPECT_TRUE(request("POST", u"/docs"_s).body.contains("<html"));

    for (const char *path : {"/docs/openapi.yaml", "/DOCS/OPENAPI.YAML"}) {
        SCOPED_TRACE(path);
        const HttpReply reply = request("GET", QString::fromLatin1(path));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("Content-Type"), "application/x-yaml");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        EXPECT_TRUE(reply.body.startsWith("openapi: "));
    }
}

// Starting twice must be harmless: the second call returns the same server object, the port does
// not change, and the server count of one shows that no second listener was opened.
TEST_F(Routing, SecondStartHandsBackTheRunningServer)
{
    // Taken before the second start, so that a replaced server would show up as a different
    // pointer.
    ApiHttpServer *first = m_server->server();
    const quint16 port = m_server->port();
    EXPECT_EQ(runTask(m_server->start()), first);
    EXPECT_EQ(m_server->port(), port);
    EXPECT_EQ(first->servers().size(), 1);
    const QString url = runTask(m_server->getServerUrl());
    EXPECT_TRUE(url.startsWith(u"http://"_s));
    EXPECT_TRUE(url.endsWith(u':' + QString::number(port)));
}

// Follows servers through the states outside normal running: before start, after a failed start
// and after stop. In all three server() is null, which lets callers use it to tell whether a
// server is held.
TEST(SdcServerLifecycle, UrlBeforeStartFailsAndBadPortsFailStart)
{
    SdcServer idle(u"0"_s, echoHandlers());
    EXPECT_EQ(idle.server(), nullptr);
    try {
        (void)runTask(idle.getServerUrl());
        // Reached only if no exception came. An exception of a type other than StateError is not
        // caught here and fails the test by itself.
        ADD_FAILURE() << "getServerUrl succeeded before start";
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Server not started");
    }

    // Covers text that is no number, no text, and a number above the 16-bit limit of 65535. Cut
    // down to 16 bits, 70000 would turn into the usable port 4464, so the range has to be checked
    // before any narrowing.
    for (const char *setting : {"eighty", "", "70000"}) {
        SCOPED_TRACE(setting);
        SdcServer bad(QString::fromLatin1(setting), echoHandlers());
        EXPECT_ANY_THROW((void)runTask(bad.start()));
        EXPECT_EQ(bad.server(), nullptr);
    }

    // A port that is taken: start fails and holds nothing; the first server keeps answering.
    SdcServer first(u"0"_s, echoHandlers());
    runTask(first.start());
    // The first server was given "0" and received a free port, so the clash has to be built from
    // the port it really holds.
    SdcServer second(QString::number(first.port()), echoHandlers());
    EXPECT_ANY_THROW((void)runTask(second.start()));
    EXPECT_EQ(second.server(), nullptr);
    // The failed start must not have disturbed the server that owns the port.
    EXPECT_EQ(httpRequest(first.port(), "GET", u"/"_s).body, "OK");
    runTask(first.stop());
    EXPECT_EQ(first.server(), nullptr);
}

// The null check holds only while no other test in the same binary starts the shared instance,
// which is why the tests here build server objects of their own.
TEST(SdcServerLifecycle, ProgramInstanceUsesTheBuildPort)
{
    EXPECT_EQ(Settings::port(), KORVENA_PORT);
    EXPECT_EQ(&SdcServer::instance(), &SdcServer::instance());
    EXPECT_EQ(SdcServer::instance().server(), nullptr); // nothing starts it by itself
}

// Handler slots may be left empty: the server still starts, and a request to such a route gets the
// general JSON error with status 500. The later request for "/" shows that the failure stays with
// that one request, and that the root route needs no slot.
TEST(SdcServerLifecycle, EmptyHandlerSlotAnswersServerError)
{
    SdcServer server(u"0"_s, ApiHandlers{});
    runTask(server.start());
    const HttpReply reply = httpRequest(server.port(), "GET", u"/api/v3/status"_s);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"message":"An error occurred","modelState":[{"property":"","errors":["An unexpected error occurred"]}]})");
    EXPECT_EQ(httpRequest(server.port(), "GET", u"/"_s).body, "OK");
    runTask(server.stop());
}

} // namespace
