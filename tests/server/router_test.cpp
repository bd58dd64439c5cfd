// Matching rules of the router on its own: mounts, the "route not found" marker, parameters.
#include "server_test_support.h"

#include "server/router.h"

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

// Builds a handler that answers with the given text followed by " key=value" for each captured
// parameter, so a single string comparison shows both which route answered and what it captured.
// With the text "item" and id set to x1, the body is "item id=x1".
RouteHandler answer(const QString &text)
{
    return [text](ApiRequest request) -> QCoro::Task<ApiResponse> {
        QString params;
        for (const QString &key : request.params.keys())
            params += u' ' + key + u'=' + request.params.value(key);
        co_return ApiResponse::plainText(text + params);
    };
}

// Puts one request straight to the router, with no server or socket between, and turns the "route
// not found" marker into nullopt. Only the method and the relative path are filled in, so the
// handlers used here must not need anything else from the request.
std::optional<QString> route(const Router &router, const char *method, const QString &path)
{
    ApiRequest request;
    request.method = method;
    // The router matches on the path without its leading slash: "/v1/items" goes in as "v1/items".
    // A test path written without the slash would lose its first letter here.
    request.relativePath = path.mid(1);
    const RouteResult result = runTask(router.handle(request));
    if (!result)
        return std::nullopt;
    return QString::fromUtf8(result->body);
}

TEST(Router, MountsMarkersAndParameters)
{
    auto first = std::make_shared<Router>();
    // The parameter route would also accept "last" as an id, so the literal route is registered
    // ahead of it.
    first->get(u"/items/last"_s, answer(u"last"_s)).get(u"/items/<id>"_s, answer(u"item"_s));
    auto second = std::make_shared<Router>();
    second->post(u"/items"_s, answer(u"create"_s)).get(u"/code/<n|[0-9]{4}>"_s, answer(u"code"_s));
    auto docs = std::make_shared<Router>();
    docs->all(u"/<path|.*>"_s, answer(u"docs"_s));
    Router root;
    // Two routers share the prefix "/v1/", so a path the first one does not know has to travel on
    // to the second. POST /v1/items shows this, as the first router holds only GET routes.
    root.mount(u"/v1/"_s, first).mount(u"/v1/"_s, second).mount(u"/docs"_s, docs);

    struct Case { const char *method; const char *path; const char *expected; };
    const Case cases[] = {
        {"GET", "/v1/items/last", "last"},          // literal before parameter
        {"GET", "/v1/items/x1", "item id=x1"},
        {"HEAD", "/v1/items/x1", "item id=x1"},     // HEAD twin
        {"POST", "/v1/items", "create"},            // first router passes, second answers
        {"GET", "/v1/code/1234", "code n=1234"},
        {"GET", "/v1/code/12345", nullptr},         // expression must match whole
        {"GET", "/v1/items/a/b", nullptr},
        {"GET", "/v1/items", nullptr},
        {"GET", "/v1", nullptr},                    // prefix with "/" needs the "/"
        {"DELETE", "/docs", "docs path="},          // prefix without "/": itself ...
        {"GET", "/docs/", "docs path="},            // ... and everything below it
        {"GET", "/docs/a/b", "docs path=a/b"},
        {"GET", "/docsa", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const std::optional<QString> result = route(root, c.method, QString::fromLatin1(c.path));
        // A null expectation means that no route may answer. On the other branch the assertion has
        // to come before the dereference of the optional.
        if (c.expected) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, QString::fromLatin1(c.expected));
        } else {
            EXPECT_FALSE(result.has_value()) << result->toStdString();
        }
    }
}

// Compares the application's route table as a whole, so a missing, added or moved route fails the
// test. Each GET is preceded by its HEAD twin, while POST and ALL routes have none. The catch-all
// stays at the end because its expression fits whatever path is left.
TEST(Router, TableListsRoutesWithTwinsInMatchingOrder)
{
    const QList<Router::RouteInfo> routes = getAppRouter(echoHandlers())->routes();
    const QList<Router::RouteInfo> expected = {
        {u"HEAD"_s, u"/"_s}, {u"GET"_s, u"/"_s},
        {u"POST"_s, u"/api/v3/invoices"_s},
        {u"HEAD"_s, u"/api/v3/invoices/last"_s}, {u"GET"_s, u"/api/v3/invoices/last"_s},
        {u"HEAD"_s, u"/api/v3/invoices/<invoiceId>"_s}, {u"GET"_s, u"/api/v3/invoices/<invoiceId>"_s},
        {u"POST"_s, u"/api/v3/pin"_s},
        {u"HEAD"_s, u"/api/v3/status"_s}, {u"GET"_s, u"/api/v3/status"_s},
        {u"HEAD"_s, u"/api/v3/attention"_s}, {u"GET"_s, u"/api/v3/attention"_s},
        {u"HEAD"_s, u"/api/v3/environment-parameters"_s}, {u"GET"_s, u"/api/v3/environment-parameters"_s},
        {u"ALL"_s, u"/docs/<path|.*>"_s},
        {u"ALL"_s, u"/<ignored|.*>"_s},
    };
    EXPECT_EQ(routes, expected);
}

TEST(SdcServerAddress, LocalAddressIsAnIpv4TextOrUnknown)
{
    const QString address = runTask(SdcServer::getLocalIpAddress());
    QHostAddress parsed;
    // Either outcome is accepted because the result depends on the machine's network. The protocol
    // check is needed since setAddress also parses IPv6 text.
    EXPECT_TRUE(address == u"Unknown"_s || (parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv4Protocol))
        << address.toStdString();
}

} // namespace
