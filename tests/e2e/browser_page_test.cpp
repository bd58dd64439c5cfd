// The real korvena program with the virtual card, against what a web page in the till's browser
// sends: a "simple" cross-origin POST of a PIN, plain loads of API addresses, and a page that makes
// its own name resolve to the till to call the API as if it were korvena's; as bytes, and from a
// real headless Chromium. Nothing of them reaches the card; every point of sale, naming the till in
// any of its ways, and korvena's own documentation page are served as before.
#include "headless_chromium.h"
#include "page_server.h"
#include "virtual_card_fixture.h"

#include <QHostInfo>
#include <QProcess>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class BrowserSuite : public VirtualCardSuite
{
protected:
    static void startProgram()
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
    // from a page of that origin; a browser without fetch metadata leaves out Sec-Fetch-*.
    static QByteArray pageHeaders(const QByteArray &origin, bool fetchMetadata = true)
    {
        const QByteArray metadata = fetchMetadata ? "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                                                    "Sec-Fetch-Dest: empty\r\n" : "";
        return "Connection: keep-alive\r\nsec-ch-ua-platform: \"Linux\"\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
               "Content-Type: text/plain;charset=UTF-8\r\nAccept: */*\r\nOrigin: " + origin + "\r\n" + metadata +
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

    // A signed sale has korvena read the card's amounts after its reply (a PIN turn, then the
    // amounts): waits until that has reached the card, so that the card's log is quiet after it.
    bool waitForTheSaleAfterwork() const
    {
        return pollUntil([&] {
            const std::string commands = commandsLogged();
            const std::size_t signing = commands.rfind("8813");
            return signing != std::string::npos && commands.find("8814", signing) != std::string::npos;
        });
    }

    int triesLeft() const { return rig->card().state().value("pinTriesLeft", -1); }
    std::size_t refusalsLogged() const { return errorLogEntries(rig->korvena().home(), "API_REQUEST_REFUSED").size(); }
};

class BrowserPageTest : public BrowserSuite
{
protected:
    static void SetUpTestSuite() { startProgram(); }
};

TEST_F(BrowserPageTest, ACrossOriginSimplePostOfAPinSendsNothingToTheCard)
{
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    ASSERT_EQ(triesLeft(), 5);
    rig->card().clearLog();
    // Pages of other programs, some under korvena's hosts: korvena listens on IPv4 only, and
    // browsers try localhost on ::1 first.
    const std::vector<QByteArray> origins = {"http://shop-offers.example", "null", "http://" + withPort("localhost"),
                                             "http://" + withPort("[::1]"), "http://" + withPort("127.0.0.2")};
    for (const QByteArray &origin : origins) {
        for (const bool fetchMetadata : {true, false}) {
            SCOPED_TRACE(origin.toStdString() + (fetchMetadata ? " with" : " without") + " fetch metadata");
            const auto [status, body] =
                send("POST", "/api/v3/pin", withPort("127.0.0.1"), pageHeaders(origin, fetchMetadata), "9999");
            EXPECT_EQ(status, 403) << body.toStdString();
        }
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
    // The log is cleared once the sale's own card work is over, so what follows is the page's.
    ASSERT_TRUE(waitForTheSaleAfterwork()) << commandsLogged() << rig->logTail();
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

// Points of sale's own HTTP clients send no fetch metadata; a browser marks an address typed in
// with "Sec-Fetch-Site: none".
TEST_F(BrowserPageTest, PointOfSaleClientsAndAnAddressTypedInAreServed)
{
    const QString url = u"http://127.0.0.1:%1/api/v3/invoices"_s.arg(rig->port());
    const auto run = [](const QStringList &command) {
        QProcess process;
        process.start(command.first(), command.mid(1));
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return QByteArray("failed: ") + process.readAllStandardError();
        return process.readAllStandardOutput();
    };
    const QByteArray curl = run({u"curl"_s, u"-sS"_s, u"--max-time"_s, u"30"_s, u"-H"_s, u"Content-Type: application/json"_s,
                                 u"-H"_s, u"RequestId: curl-1"_s, u"--data-binary"_s, QString::fromLatin1(saleBody), url});
    EXPECT_TRUE(parsed(curl).contains("invoiceNumber")) << curl.toStdString();
    const QByteArray python = run(
        {u"python3"_s, u"-c"_s,
         u"import sys, urllib.request\n"
         "request = urllib.request.Request(sys.argv[1], data=sys.argv[2].encode(),\n"
         "                                 headers={'Content-Type': 'application/json', 'RequestId': 'python-1'})\n"
         "print(urllib.request.urlopen(request, timeout=30).read().decode())"_s,
         url, QString::fromLatin1(saleBody)});
    EXPECT_TRUE(parsed(python).contains("invoiceNumber")) << python.toStdString();
    // What Java's HttpURLConnection writes.
    const auto [javaStatus, javaBody] =
        send("POST", "/api/v3/invoices", withPort("127.0.0.1"),
             "Content-Type: application/json\r\nRequestId: java-1\r\nUser-Agent: Java/17.0.13\r\n"
             "Accept: text/html, image/gif, image/jpeg, *; q=.2, */*; q=.2\r\n",
             saleBody);
    EXPECT_EQ(javaStatus, 200) << javaBody.toStdString();
    EXPECT_TRUE(parsed(javaBody).contains("invoiceNumber")) << javaBody.toStdString();

    const auto [typedStatus, typedBody] =
        send("GET", "/api/v3/status", withPort("127.0.0.1"),
             "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\nSec-Fetch-Dest: document\r\n");
    EXPECT_EQ(typedStatus, 200) << typedBody.toStdString();
    EXPECT_TRUE(parsed(typedBody).contains("uid")) << typedBody.toStdString();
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

// A real headless Chromium. Its tabs' requests are those of the till's browser.
class ChromiumPageTest : public BrowserSuite
{
protected:
    static void SetUpTestSuite()
    {
        startProgram();
        browser = std::make_unique<HeadlessChromium>();
        if (failure.empty())
            failure = browser->start();
    }
    static void TearDownTestSuite()
    {
        browser.reset();
        BrowserSuite::TearDownTestSuite();
    }

    void TearDown() override
    {
        for (const std::string &tab : m_tabs)
            EXPECT_NO_THROW(browser->close(tab));
    }

    // The script's value in a new tab at that URL.
    Json inTab(const QString &url, const QString &script)
    {
        m_tabs.push_back(browser->open(url));
        return browser->evaluate(m_tabs.back(), script);
    }
    QString apiAt(const QString &host) const { return u"http://%1:%2/api/v3"_s.arg(host).arg(rig->port()); }

    static inline std::unique_ptr<HeadlessChromium> browser;
    std::vector<std::string> m_tabs;
};

TEST_F(ChromiumPageTest, APageAtLocalhostServedByAnotherProgramSpendsNoTry)
{
    ASSERT_EQ(rig->waitForStatus().status, 200) << rig->logTail();
    ASSERT_EQ(triesLeft(), 5);
    // Another program on korvena's port, on IPv6 loopback where korvena does not listen.
    PageServer other("<title>offers</title>");
    ASSERT_TRUE(other.listen(QHostAddress::LocalHostIPv6, rig->port()));
    rig->card().clearLog();
    const QString origin = u"http://localhost:%1"_s.arg(rig->port());
    const Json page = inTab(origin + u"/"_s, u"location.origin + ' ' + document.title"_s);
    ASSERT_EQ(page, (origin + u" offers"_s).toStdString()) << "the page is not the other program's";
    const Json sent = browser->evaluate(m_tabs.back(), uR"((async () => {
        const sent = [];
        for (let i = 0; i < 2; ++i) {
            await fetch('%1/pin', {method: 'POST', mode: 'no-cors', body: '9999'})
                .then(() => sent.push('answered'), error => sent.push(String(error)));
        }
        return sent;
    })())"_s.arg(apiAt(u"127.0.0.1"_s)));
    EXPECT_EQ(sent, Json::parse(R"(["answered", "answered"])"));
    EXPECT_EQ(commandsLogged(), "") << "the card was asked";
    EXPECT_EQ(triesLeft(), 5);
    EXPECT_TRUE(pollUntil([&] { return refusalsLogged() > 0; }, std::chrono::seconds(10))) << rig->logTail();
}

// The page that documents the API calls it from its own origin, under any name of the till.
TEST_F(ChromiumPageTest, KorvenasOwnDocumentationPageReachesTheApi)
{
    // An address of the till on its LAN, in the test's own network namespace.
    const QString lan = u"192.0.2.80"_s;
    const QStringList address = {u"addr"_s, u"add"_s, lan + u"/32"_s, u"dev"_s, u"lo"_s};
    ASSERT_EQ(QProcess::execute(u"ip"_s, address), 0);
    const auto removeAddress = qScopeGuard([&] {
        QStringList removal = address;
        removal[1] = u"del"_s;
        QProcess::execute(u"ip"_s, removal);
    });
    for (const QString &host : {u"127.0.0.1"_s, u"localhost"_s, lan}) {
        SCOPED_TRACE(host.toStdString());
        const Json answers = inTab(u"http://%1:%2/docs"_s.arg(host).arg(rig->port()), uR"((async () => {
            const pin = await fetch('/api/v3/pin', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                    body: '{"pin":"1234"}'});
            const status = await fetch('/api/v3/status');
            return {pin: pin.status + ' ' + await pin.text(), status: status.status, read: await status.json()};
        })())"_s);
        EXPECT_EQ(answers.value("pin", ""), R"(200 "0100")") << answers.dump();
        EXPECT_EQ(answers.value("status", 0), 200) << answers.dump();
        EXPECT_EQ(answers.value("read", Json::object()).value("isPinRequired", true), false) << answers.dump();
    }
}

// <img> and <script> loads of API addresses: no Origin, only fetch metadata. They would read the
// card once each, and tell a stored RequestId from an unknown one.
TEST_F(ChromiumPageTest, LoadsFromAPageOfAnotherOriginMakeNoCardExchange)
{
    ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_EQ(rig->postSale("stored-for-the-page").status, 200) << rig->logTail();
    ASSERT_TRUE(waitForTheSaleAfterwork()) << commandsLogged() << rig->logTail();
    // A status read verifies the stored PIN on the card, so that its absence tells.
    rig->card().clearLog();
    ASSERT_EQ(rig->request("GET", statusPath).status, 200);
    ASSERT_NE(commandsLogged(true), "") << "a status read that verifies no PIN";

    struct Case { QHostAddress pageAddress; QString pageHost; QString apiHost; };
    const std::vector<Case> cases = {
        {QHostAddress(u"127.0.0.2"_s), u"127.0.0.2"_s, u"127.0.0.1"_s}, // cross-site
        {QHostAddress::LocalHost, u"localhost"_s, u"localhost"_s},       // same-site: another port of the host
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageHost.toStdString() + " to " + c.apiHost.toStdString());
        PageServer other("<title>offers</title>");
        ASSERT_TRUE(other.listen(c.pageAddress));
        rig->card().clearLog();
        const Json loads = inTab(u"http://%1:%2/"_s.arg(c.pageHost).arg(other.port()), uR"((async () => {
            const load = (tag, src) => new Promise(resolve => {
                const element = document.createElement(tag);
                element.onload = () => resolve('load');
                element.onerror = () => resolve('error');
                element.src = src;
                document.body.appendChild(element);
            });
            const images = await Promise.all(Array.from({length: 20}, (_, i) => load('img', '%1/status?n=' + i)));
            return {images: images.filter(result => result === 'error').length,
                    stored: await load('script', '%1/invoices/stored-for-the-page'),
                    unknown: await load('script', '%1/invoices/never-sold')};
        })())"_s.arg(apiAt(c.apiHost)));
        EXPECT_EQ(loads.value("images", 0), 20) << loads.dump();
        EXPECT_EQ(loads.value("stored", ""), loads.value("unknown", "")) << loads.dump();
        EXPECT_EQ(commandsLogged(true), "") << "the card was asked";
    }
    EXPECT_TRUE(pollUntil([&] {
        const std::vector<Json> refusals = errorLogEntries(rig->korvena().home(), "API_REQUEST_REFUSED");
        return std::any_of(refusals.begin(), refusals.end(), [](const Json &entry) {
            return entry.value("message", "").find("it named \"Sec-Fetch-Site: cross-site\"") != std::string::npos;
        });
    }, std::chrono::seconds(10))) << rig->logTail();
}

TEST_F(ChromiumPageTest, AnApiAddressTypedIntoTheBrowserIsServed)
{
    const Json shown = inTab(apiAt(u"127.0.0.1"_s) + u"/status"_s, u"document.body.innerText"_s);
    EXPECT_TRUE(parsed(QByteArray::fromStdString(shown.get<std::string>())).contains("uid")) << shown.dump();
}

} // namespace
} // namespace korvena::test
