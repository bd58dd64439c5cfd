// The real korvena program with the virtual card, against what a web page in the till's browser
// sends: a "simple" cross-origin POST of a PIN, and a page that makes its own name resolve to the
// till to call the API as if it were korvena's. Nothing of them reaches the card; every point of
// sale, naming the till in any of its ways, is served as before.
#include "virtual_card_fixture.h"

#include <QHostInfo>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class BrowserPageTest : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        rig = std::make_unique<ProgramOnVirtualCard>(
            1, ProgramOnVirtualCard::Environment{{u"KORVENA_API_ALLOWED_HOSTS"_s, u"till.shop.lan"_s}});
        failure = rig->startCards();
        if (failure.empty())
            failure = rig->startNewProgram();
    }

    QByteArray withPort(const QByteArray &host) const { return host + ':' + QByteArray::number(rig->port()); }

    // One request as its client writes it: that Host, further header lines and the body.
    std::pair<int, QByteArray> send(const QByteArray &method, const QByteArray &path, const QByteArray &host,
                                    const QByteArray &headers = {}, const QByteArray &body = {},
                                    const QHostAddress &from = {}) const
    {
        const QByteArray bytes = method + ' ' + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
                                 "Connection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                                 "\r\n\r\n" + body;
        const auto replies = rawReplies(rawExchange(rig->port(), bytes, 20000, 30000, nullptr, from));
        return replies.empty() ? std::pair(0, QByteArray()) : replies.front();
    }

    // The headers Chromium sends with fetch(url, {method: 'POST', mode: 'no-cors', body: '9999'})
    // from a page of that origin.
    static QByteArray pageHeaders(const QByteArray &origin)
    {
        return "Connection: keep-alive\r\nsec-ch-ua-platform: \"Linux\"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
               "Content-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\nOrigin: " + origin + "\r\n"
               "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: empty\r\n"
               "Referer: " + origin + "/\r\nAccept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n";
    }

    // The card's commands since its log was cleared, as "CLA INS" pairs; with `signingOrPin`
    // only those that sign an invoice or verify a PIN. Once the PIN is in, korvena may talk to
    // the card by itself at any moment (the back end's token), which no request asked for.
    std::string commandsLogged(bool signingOrPin = false) const
    {
        std::string commands;
        for (const auto &apdu : rig->card().log()) {
            const std::string head = korvena::testing::toHex(
                {apdu.command.begin(), apdu.command.begin() + std::min<std::ptrdiff_t>(2, apdu.command.size())});
            if (!signingOrPin || head == "8813" || head == "8811")
                commands += head + ' ';
        }
        return commands;
    }

    int triesLeft() const { return rig->card().state().value("pinTriesLeft", -1); }
    std::size_t refusalsLogged() const { return errorLogEntries(rig->korvena().home(), "API_REQUEST_REFUSED").size(); }
};

TEST_F(BrowserPageTest, ACrossOriginSimplePostOfAPinSendsNothingToTheCard)
{
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    ASSERT_EQ(triesLeft(), 5);
    rig->card().clearLog();
    for (const QByteArray &origin : {QByteArray("http://shop-offers.example"), QByteArray("null")}) {
        SCOPED_TRACE(origin.toStdString());
        const auto [status, body] = send("POST", "/api/v3/pin", withPort("127.0.0.1"), pageHeaders(origin), "9999");
        EXPECT_EQ(status, 403) << body.toStdString();
    }
    EXPECT_EQ(commandsLogged(), "") << "the card was asked";
    EXPECT_EQ(triesLeft(), 5);
    EXPECT_TRUE(pollUntil([&] { return refusalsLogged() > 0; }, std::chrono::seconds(10))) << rig->logTail();

    // The till's own point of sale sends no Origin, and enters the PIN.
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
}

TEST_F(BrowserPageTest, APageUnderANameOfItsOwnSignsNothingAndReadsNothing)
{
    ASSERT_EQ(rig->postSale("before-the-page").status, 200) << rig->logTail();
    // A signed sale has korvena read the card's amounts after its reply (a PIN turn, then the
    // amounts): the log is cleared once that has reached the card, so what follows is the page's.
    ASSERT_TRUE(pollUntil([&] {
        const std::string commands = commandsLogged();
        const std::size_t signing = commands.rfind("8813");
        return signing != std::string::npos && commands.find("8814", signing) != std::string::npos;
    })) << commandsLogged() << rig->logTail();
    const QStringList stored = filesIn(rig->cardFolder() + u"/response"_s);
    rig->card().clearLog();
    const QByteArray page = withPort("shop-offers.example");
    const QByteArray headers = "Origin: http://" + page + "\r\nContent-Type: application/json\r\n";
    const auto [signStatus, signBody] = send("POST", "/api/v3/invoices", page, headers + "RequestId: page-1\r\n", saleBody);
    EXPECT_EQ(signStatus, 421) << signBody.toStdString();
    for (const QByteArray path : {"/api/v3/invoices/last", "/api/v3/invoices/before-the-page", "/api/v3/status"}) {
        SCOPED_TRACE(path.toStdString());
        const auto [status, body] = send("GET", path, page, "Origin: http://" + page + "\r\n");
        EXPECT_EQ(status, 421);
        EXPECT_FALSE(body.contains("invoiceNumber")) << body.toStdString();
    }
    EXPECT_EQ(commandsLogged(true), "") << "the card was asked";
    EXPECT_EQ(filesIn(rig->cardFolder() + u"/response"_s), stored);
    EXPECT_EQ(rig->request("GET", u"/api/v3/invoices/page-1"_s).body, "") << "signed for the page";
}

TEST_F(BrowserPageTest, AForeignOriginIsRefusedOnEveryApiRoute)
{
    const QStringList stored = filesIn(rig->cardFolder() + u"/response"_s);
    rig->card().clearLog();
    const std::vector<std::pair<QByteArray, QByteArray>> routes = {
        {"POST", "/api/v3/invoices"}, {"GET", "/api/v3/invoices/last"}, {"GET", "/api/v3/invoices/before-the-page"},
        {"POST", "/api/v3/pin"},      {"GET", "/api/v3/status"},        {"GET", "/api/v3/attention"},
        {"GET", "/api/v3/environment-parameters"}, {"POST", "/API/V3/INVOICES"},
    };
    for (const auto &[method, path] : routes) {
        SCOPED_TRACE(method.toStdString() + " " + path.toStdString());
        const auto [status, body] = send(method, path, withPort("localhost"), pageHeaders("http://shop-offers.example"),
                                         method == "POST" ? saleBody : QByteArray());
        EXPECT_EQ(status, 403) << body.toStdString();
        EXPECT_FALSE(body.contains("invoiceNumber")) << body.toStdString();
    }
    EXPECT_EQ(commandsLogged(true), "") << "the card was asked";
    EXPECT_EQ(filesIn(rig->cardFolder() + u"/response"_s), stored);
}

TEST_F(BrowserPageTest, NoHostTwoHostsAndLooseChunksAreRefused)
{
    rig->card().clearLog();
    const QByteArray chunked = "POST /api/v3/pin HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray next = "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const std::vector<QByteArray> cases = {
        "POST /api/v3/pin HTTP/1.1\r\nContent-Length: 4\r\n\r\n9999",
        "POST /api/v3/pin HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\nContent-Length: 4\r\n\r\n9999",
        chunked + "0x4\r\n9999\r\n0\r\n\r\n",
        chunked + " 4\r\n9999\r\n0\r\n\r\n",
        chunked + "4;a b\r\n9999\r\n0\r\n\r\n",
        // the next request's line, which a loose reading takes for a trailer
        chunked + "4\r\n9999\r\n0\r\n" + next,
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        const auto replies = rawReplies(rawExchange(rig->port(), bytes + next, 5000, 10000));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies.front().first, 400);
    }
    EXPECT_EQ(commandsLogged(true), "") << "the card was asked";
}

TEST_F(BrowserPageTest, PointsOfSaleNamingTheTillInAnyOfItsWaysAreServed)
{
    const QByteArray machine = QHostInfo::localHostName().toLatin1();
    struct Case { QByteArray host; const char *from; };
    const std::vector<Case> cases = {
        {withPort("127.0.0.1"), "127.0.0.1"}, {withPort("localhost"), "127.0.0.1"}, {withPort("[::1]"), "127.0.0.1"},
        // another host of the LAN, naming the till by its address
        {withPort("127.0.0.1"), "127.0.0.2"}, {withPort(machine), "127.0.0.3"},
        {withPort(machine.split('.').front() + ".local"), "127.0.0.3"}, {withPort("till.shop.lan"), "127.0.0.4"},
    };
    int sale = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host.toStdString() + " from " + c.from);
        const QHostAddress from(QString::fromLatin1(c.from));
        EXPECT_EQ(send("GET", "/api/v3/status", c.host, {}, {}, from).first, 200);
        const auto [status, body] = send("POST", "/api/v3/invoices", c.host,
                                         "Content-Type: application/json\r\nAccept-Language: en-US\r\nRequestId: pos-" +
                                             QByteArray::number(++sale) + "\r\n",
                                         saleBody, from);
        EXPECT_EQ(status, 200) << body.toStdString();
        EXPECT_TRUE(parsed(body).contains("invoiceNumber")) << body.toStdString();
    }
}

TEST_F(BrowserPageTest, TheApiDescriptionIsServedToAnyOrigin)
{
    const QByteArray raw = rawExchange(rig->port(), "GET /docs/openapi.yaml HTTP/1.1\r\nHost: " + withPort("127.0.0.1") +
                                                        "\r\n" + pageHeaders("http://shop-offers.example") +
                                                        "Connection: close\r\n\r\n");
    EXPECT_EQ(rawStatus(raw), 200);
    EXPECT_TRUE(raw.contains("\r\nAccess-Control-Allow-Origin: *\r\n")) << raw.left(300).toStdString();
    EXPECT_TRUE(raw.contains("openapi:")) << raw.left(300).toStdString();
}

} // namespace
} // namespace korvena::test
