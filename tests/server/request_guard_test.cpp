// Whom the local API answers: points of sale naming the machine in any of its ways, never a web
// page of another origin or one that reaches the machine under a name of its own.
#include "server_test_support.h"
#include "support/log_capture.h"

#include "server/request_guard.h"
#include "utils/clock.h"
#include "utils/json_writer.h"

#include <QHostInfo>
#include <QNetworkInterface>

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

struct Route
{
    QByteArray method;
    QByteArray path;
};

const std::vector<Route> apiRoutes = {
    {"POST", "/api/v3/invoices"}, {"GET", "/api/v3/invoices/last"},  {"GET", "/api/v3/invoices/abc"},
    {"POST", "/api/v3/pin"},      {"GET", "/api/v3/status"},         {"GET", "/api/v3/attention"},
    {"GET", "/api/v3/environment-parameters"}, {"POST", "/API/V3/PIN"}, {"HEAD", "/api/v3/status"},
    {"OPTIONS", "/api/v3/pin"},
};

class RequestGuardTest : public ServerFixture
{
protected:
    ApiHandlers handlers() override
    {
        // Every handler counts the requests that reach it.
        ApiHandlers echo = echoHandlers();
        for (RouteHandler *slot : {&echo.createInvoice, &echo.getLastInvoice, &echo.getInvoiceByRefNumber, &echo.verifyPin,
                                   &echo.getStatus, &echo.getAttention, &echo.getEnvironmentParameters}) {
            *slot = [this, inner = *slot](ApiRequest request) {
                ++m_reached;
                return inner(std::move(request));
            };
        }
        return echo;
    }
    QStringList listedHosts() override { return {u"till.shop.lan"_s, u"192.0.2.9"_s}; }

    // A request as a browser or a point of sale writes it, with that Host and further headers.
    std::pair<int, QByteArray> send(const Route &route, const QByteArray &host, const QByteArray &headers = {},
                                    const QHostAddress &from = {})
    {
        const QByteArray body = route.method == "POST" ? "9999" : "";
        const QByteArray bytes = route.method + ' ' + route.path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                                 "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                                 body;
        const auto replies = rawReplies(rawExchange(port(), bytes, 5000, 10000, nullptr, from));
        return replies.empty() ? std::pair(0, QByteArray()) : replies.front();
    }
    QByteArray withPort(const QByteArray &host) const { return host + ':' + QByteArray::number(port()); }

    int m_reached = 0;
};

TEST_F(RequestGuardTest, PointsOfSaleNamingTheMachineAreServed)
{
    const QByteArray machine = QHostInfo::localHostName().toLatin1();
    QList<QByteArray> hosts = {withPort("127.0.0.1"), withPort("localhost"), withPort("[::1]"), "localhost",
                               withPort("127.0.0.5"), withPort("[::ffff:127.0.0.1]"), withPort("till.shop.lan"),
                               "TILL.Shop.LAN.", withPort("192.0.2.9"), withPort(machine), withPort(machine.split('.').front() + ".local")};
    // An address of one of the machine's interfaces, as a till on the LAN names it.
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            hosts.append(withPort(address.toString().toLatin1()));
    }
    for (const QByteArray &host : hosts) {
        // A point of sale's client sends no fetch metadata; a browser marks an address typed in
        // "none", and a page of korvena's own calls the API with the origin it was served from.
        const std::vector<QByteArray> clients = {
            {}, "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n",
            "Origin: http://" + host + "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"};
        for (const char *from : {"127.0.0.1", "127.0.0.2"}) {
            for (const QByteArray &headers : clients) {
                SCOPED_TRACE(host.toStdString() + " from " + from + " with " + headers.toStdString());
                const auto [status, body] =
                    send({"POST", "/api/v3/pin"}, host, headers, QHostAddress(QString::fromLatin1(from)));
                EXPECT_EQ(status, 200) << body.toStdString();
                EXPECT_NE(body.indexOf("\"handler\":\"verifyPin\""), -1) << body.toStdString();
            }
        }
    }
    EXPECT_EQ(send({"POST", "/api/v3/pin"}, withPort("LocalHost"), "Origin: http://" + withPort("localhost") + "\r\n").first,
              200);
}

TEST_F(RequestGuardTest, AForeignHostIsRefusedOnEveryRouteBeforeAnyHandler)
{
    std::vector<Route> routes = apiRoutes;
    routes.push_back({"GET", "/"});
    routes.push_back({"GET", "/docs/openapi.yaml"});
    for (const QByteArray &host : {withPort("shop-offers.example"), QByteArray("192.0.2.7"), QByteArray("localhost.example"),
                                   QByteArray("till.shop.lan.example"), QByteArray("[2001:db8::1]:80"), QByteArray()}) {
        for (const Route &route : routes) {
            SCOPED_TRACE(host.toStdString() + " " + route.method.toStdString() + " " + route.path.toStdString());
            const auto [status, body] = send(route, host, "Origin: http://" + host + "\r\n");
            EXPECT_EQ(status, 421);
            if (route.method != "HEAD") {
                EXPECT_NE(body.indexOf("api_allowed_hosts"), -1) << body.toStdString();
            }
        }
    }
    EXPECT_EQ(m_reached, 0);
    // An absolute target names its own host, whatever Host says.
    bool closed = false;
    const QByteArray absolute = "GET http://shop-offers.example/api/v3/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(rawStatus(rawExchange(port(), absolute, 1000, 5000, &closed)), 421);
    EXPECT_EQ(m_reached, 0);
}

TEST_F(RequestGuardTest, AForeignOriginIsRefusedOnEveryApiRoute)
{
    const std::vector<QByteArray> origins = {
        "http://shop-offers.example", "http://" + withPort("shop-offers.example"), "null",
        "https://" + withPort("localhost"), "http://localhost:1", "http://127.0.0.1", "http://" + withPort("localhost") + "/",
        "http://" + withPort("localhost") + ", http://shop-offers.example",
        // Korvena's hosts all, but not the one the request went to: another program may serve
        // them (korvena listens on IPv4 only, and browsers try localhost on ::1 first).
        "http://" + withPort("localhost"), "http://" + withPort("[::1]"), "http://" + withPort("127.0.0.2"),
        "http://" + withPort("till.shop.lan"), "http://" + withPort("[::ffff:127.0.0.1]"), "http://127.0.0.1:80",
    };
    for (const QByteArray &origin : origins) {
        for (const Route &route : apiRoutes) {
            SCOPED_TRACE(origin.toStdString() + " " + route.method.toStdString() + " " + route.path.toStdString());
            // A simple request, which a browser sends without asking first; fetch metadata left out,
            // as a browser without it sends it.
            const auto [status, body] = send(route, withPort("127.0.0.1"),
                                             "Origin: " + origin + "\r\nContent-Type: text/plain;charset=UTF-8\r\n");
            EXPECT_EQ(status, 403) << body.toStdString();
        }
    }
    EXPECT_EQ(send({"POST", "/api/v3/pin"}, withPort("localhost"), "Origin: http://" + withPort("127.0.0.1") + "\r\n").first,
              403);
    // A second Origin header of another page is no better than one.
    EXPECT_EQ(send({"POST", "/api/v3/pin"}, withPort("localhost"),
                   "Origin: http://" + withPort("localhost") + "\r\nOrigin: http://shop-offers.example\r\n").first, 403);
    EXPECT_EQ(m_reached, 0);
}

// What a browser sends with an <img>, a <script> or a no-cors fetch of another site, or of
// another port of the same host: no Origin, only its fetch metadata.
TEST_F(RequestGuardTest, ACrossSiteOrSameSiteFetchIsRefusedOnEveryApiRoute)
{
    for (const QByteArray site : {"cross-site", "same-site"}) {
        for (const Route &route : apiRoutes) {
            SCOPED_TRACE(site.toStdString() + " " + route.method.toStdString() + " " + route.path.toStdString());
            const auto [status, body] = send(route, withPort("127.0.0.1"),
                                             "Sec-Fetch-Site: " + site + "\r\nSec-Fetch-Mode: no-cors\r\n"
                                             "Sec-Fetch-Dest: image\r\n");
            EXPECT_EQ(status, 403) << body.toStdString();
            if (route.method != "HEAD") {
                EXPECT_EQ(body, "The API is not served to web pages of another origin");
            }
        }
    }
    EXPECT_EQ(m_reached, 0);
}

TEST_F(RequestGuardTest, TheDocumentationIsServedToAnyOrigin)
{
    for (const QByteArray &origin : {QByteArray("http://shop-offers.example"), QByteArray("null")}) {
        SCOPED_TRACE(origin.toStdString());
        const QByteArray page = "Origin: " + origin + "\r\nSec-Fetch-Site: cross-site\r\n";
        const QByteArray raw = rawExchange(port(), "GET /docs/openapi.yaml HTTP/1.1\r\nHost: " + withPort("127.0.0.1") +
                                                       "\r\n" + page + "Connection: close\r\n\r\n");
        EXPECT_EQ(rawStatus(raw), 200);
        EXPECT_TRUE(raw.contains("\r\nAccess-Control-Allow-Origin: *\r\n")) << raw.left(300).toStdString();
        EXPECT_EQ(send({"GET", "/docs"}, withPort("localhost"), page).first, 200);
    }
}

TEST(RequestGuard, RefusalsReachTheLogAtMostOnceAMinuteWithTheCountLeftOut)
{
    std::int64_t now = 1'000'000;
    Clock::setMonotonicSource([&now] { return now; });
    LogCapture log;
    RequestGuard guard;
    ApiRequest request;
    request.method = "GET";
    request.url = QUrl(u"/api/v3/status"_s);
    request.authority = Authority::parse("shop-offers.example");
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(guard.refusal(request)->status, 421);
    now += std::chrono::microseconds(RequestGuard::reportInterval).count();
    EXPECT_EQ(guard.refusal(request)->status, 421);
    Clock::setMonotonicSource({});

    std::vector<std::string> refusals;
    for (const std::string &line : log.lines()) {
        if (line.find("Request refused") != std::string::npos)
            refusals.push_back(line);
    }
    ASSERT_EQ(refusals.size(), 2u) << log.all();
    EXPECT_NE(refusals[1].find("499 more"), std::string::npos) << refusals[1];
    EXPECT_EQ(log.all().find("shop-offers"), std::string::npos) << "a header value in the diagnostic log";
}

} // namespace
