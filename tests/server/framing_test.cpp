// How replies are framed for the HTTP clients tills use: Expect: 100-continue, HEAD, Date, HTTP/1.0
// with Transfer-Encoding, and a client that shuts its sending side once it has sent its request.
#include "server_test_support.h"

#include "support/fake_clock.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QLocale>

#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace korvena;
using namespace korvena::test;

namespace {

// It stops after the Host line with no blank line, so a test can append more fields. The text a
// test adds has to end in an empty line, or the head stays unfinished and no reply comes.
const QByteArray invoiceHead = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\n";
const QByteArray expectContinue = "Expect: 100-continue\r\n";

// The Date field a reply at that wall-clock time carries, as RFC 9110 writes it (IMF-fixdate).
QByteArray dateField(std::int64_t microseconds)
{
    // The clock counts in microseconds and Qt in milliseconds, hence the division. The pattern
    // prints no fraction, so a time of 08:49:37.250 gives 08:49:37.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(microseconds / 1000, Qt::UTC);
    // The C locale keeps the English day and month names on a machine set to another language, and
    // GMT is quoted so that it is copied as text. The line ends on both sides make a search match
    // the whole field, not a piece of a longer one.
    return "\r\nDate: " + QLocale::c().toString(at, u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1() + "\r\n";
}

// Interim replies count as well: a 100 stands in the list before the final status it precedes, so
// comparing the whole list also shows that no unexpected 100 was sent.
std::vector<int> statuses(const QByteArray &raw)
{
    std::vector<int> all;
    for (const auto &reply : rawReplies(raw))
        all.push_back(reply.first);
    return all;
}

// The last thing that came is a whole 100 Continue.
bool endsWithContinue(const QByteArray &raw)
{
    // The blank line at the end means the 100 has come whole, since it has no body. The check for
    // an empty list must stand before back(), which is undefined on an empty vector.
    return raw.endsWith("\r\n\r\n") && !statuses(raw).empty() && statuses(raw).back() == 100;
}

// Starts a server with small limits for each test, so that few bytes and few connections are
// enough to reach a bound. Its handlers count the invoices that get through and can hold them back
// or fail, which lets a test tell a refused request from one that was served.
class Framing : public ServerFixture
{
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so the real number is known after start() has
        // run; the check below catches a start that failed.
        m_server = std::make_unique<SdcServer>(u"0"_s, handlers(), limits());
        runTask(m_server->start());
        ASSERT_NE(m_server->port(), 0);
    }
    static HttpServerLimits limits()
    {
        HttpServerLimits limits;
        // This bound is 1048576 bytes and the next one 524288. An announced body of 2000000 passes
        // the first and gets 413; one of 600000 fits the first but not the second and gets 503.
        limits.maxRequestBytes = 1 << 20;
        // Below one request's bound: a head alone can announce more than the server holds.
        limits.maxHeldBytes = 1 << 19;
        // The test of the Date field fills these eight places and then opens a ninth connection,
        // so it reads the number from here.
        limits.maxConnectionsPerPeer = 8;
        return limits;
    }
    ApiHandlers handlers() override
    {
        ApiHandlers slots = echoHandlers();
        // The capture copies the echoing handler before the slot is overwritten, so inner is the
        // former handler and not this one. The coroutine reads inner and the fixture through the
        // lambda object after it resumes, so that object and the fixture must outlive a sale in
        // progress.
        slots.createInvoice = [inner = slots.createInvoice, this](ApiRequest request) -> QCoro::Task<ApiResponse> {
            // Counted on entry, before the delay, so a sale is in the count even while its reply
            // is still held back.
            ++m_invoices;
            co_await QCoro::sleepFor(m_invoiceDelay);
            co_return co_await inner(std::move(request));
        };
        // The sleep comes first so that the exception leaves a coroutine that has already been
        // suspended once, not the call that started it. The test of the Date field expects a 500
        // from it.
        slots.verifyPin = [](ApiRequest) -> QCoro::Task<ApiResponse> {
            co_await QCoro::sleepFor(1ms);
            throw std::runtime_error("escaped");
        };
        return slots;
    }
    [[nodiscard]] ApiHttpServer *server() const { return m_server->server(); }

    // Sends the bytes and reads until the server ends the connection: once its reply has come, the
    // time a refused client is heard out is let pass on the clock.
    QByteArray exchangeToClose(FakeClock &clock, const QByteArray &bytes)
    {
        TillSocket client(port());
        EXPECT_TRUE(client.send(bytes));
        // The clock may move on only after a reply has come, because the waiting time of a refused
        // client starts with the refusal. These checks are EXPECT and not ASSERT, since a fatal
        // assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(spinUntil([&] { return client.received().contains("\r\n\r\n") || client.closed(); }))
            << bytes.left(200).toStdString();
        clock.advance(limits().lingerTime + 100ms);
        EXPECT_TRUE(spinUntil([&] { return client.closed(); })) << client.received().toStdString();
        // Waiting for the server to drop the connection keeps one case from counting against the
        // connection limit of the next.
        EXPECT_TRUE(spinUntil([&] { return server()->connectionCount() == 0; }));
        return client.received();
    }

    int m_invoices = 0;
    // Read at each call, so a test can change it between requests. It is spent on a real timer, so
    // advancing a FakeClock does not shorten it.
    std::chrono::milliseconds m_invoiceDelay{0};
};

TEST_F(Framing, ExpectOnARefusedHeadGetsItsFinalStatusBeforeAnyBodyByte)
{
    FakeClock clock;
    struct Case { const char *name; QByteArray head; int status; };
    const std::vector<Case> cases = {
        {"a name not korvena's", "POST /api/v3/invoices HTTP/1.1\r\nHost: shop-offers.example\r\n" + expectContinue +
                                     "Content-Length: 7\r\n\r\n", 421},
        {"a chunked body to a name not korvena's", "POST /api/v3/invoices HTTP/1.1\r\nHost: shop-offers.example\r\n" +
                                                       expectContinue + "Transfer-Encoding: chunked\r\n\r\n", 421},
        {"a page of another origin", invoiceHead + "Origin: http://shop-offers.example\r\n" + expectContinue +
                                         "Content-Length: 7\r\n\r\n", 403},
        {"no Host", "POST /api/v3/invoices HTTP/1.1\r\n" + expectContinue + "Content-Length: 7\r\n\r\n", 400},
        {"a body past the bound", invoiceHead + expectContinue + "Content-Length: 2000000\r\n\r\n", 413},
        {"a head past the bound", invoiceHead + expectContinue + "X-Padding: " + QByteArray(70000, 'x') +
                                      "\r\nContent-Length: 7\r\n\r\n", 431},
        {"more than the server holds", invoiceHead + expectContinue + "Content-Length: 600000\r\n\r\n", 503},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing but the head is sent: the client waits for its answer before any byte of the body.
        TillSocket client(port());
        ASSERT_TRUE(client.send(c.head));
        ASSERT_TRUE(spinUntil([&] { return client.received().contains("\r\n\r\n") || client.closed(); }))
            << "no answer to the head";
        // The list must hold the final status alone: a 100 sent ahead of the refusal would make it
        // two entries long and fail here.
        EXPECT_EQ(statuses(client.received()), std::vector<int>{c.status}) << client.received().toStdString();
        EXPECT_TRUE(client.received().contains("\r\nConnection: close\r\n"));
        // The connection then ends as for any refusal.
        clock.advance(limits().lingerTime + 100ms);
        EXPECT_TRUE(spinUntil([&] { return client.closed(); }));
        EXPECT_FALSE(client.reset());
    }
    EXPECT_EQ(m_invoices, 0);
    expectAlive();
}

TEST_F(Framing, ExpectOnAGoodHeadGets100ContinueBeforeTheBodyIsRead)
{
    // Seven bytes, which both the Content-Length and the chunk size below must match. The chunked
    // form takes 17 bytes on the wire, yet its reply must also say bodySize 7, as the framing is
    // not part of the body.
    const QByteArray body = R"({"a":1})";
    const QByteArray lengthHead = invoiceHead + expectContinue + "Content-Length: 7\r\n\r\n";
    const QByteArray chunkedHead = invoiceHead + expectContinue + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray chunkedBody = "7\r\n" + body + "\r\n0\r\n\r\n";

    // Twice on one connection, by length and chunked: each body is sent once its 100 has come.
    TillSocket client(port());
    int expected = 0;
    for (const auto &[head, sent] : {std::pair(lengthHead, body), std::pair(chunkedHead, chunkedBody)}) {
        ASSERT_TRUE(client.send(head));
        ASSERT_TRUE(spinUntil([&] { return endsWithContinue(client.received()); })) << client.received().toStdString();
        ASSERT_TRUE(client.send(sent));
        // A round adds two replies, the 100 and the 200, so the totals waited for are 2 and then
        // 4.
        expected += 2;
        ASSERT_TRUE(spinUntil([&] { return rawReplies(client.received()).size() == std::size_t(expected); }))
            << client.received().toStdString();
    }
    const auto replies = rawReplies(client.received());
    EXPECT_EQ(statuses(client.received()), (std::vector<int>{100, 200, 100, 200}));
    EXPECT_TRUE(replies[1].second.contains("\"bodySize\":7")) << replies[1].second.toStdString();
    EXPECT_TRUE(replies[3].second.contains("\"bodySize\":7")) << replies[3].second.toStdString();
    EXPECT_FALSE(client.closed());

    // A client that sends its body without waiting is served as before.
    const auto unwaited = rawReplies(rawExchange(port(), lengthHead + body +
                                                              "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    // Counted from the end, because the body may arrive together with the head and the test leaves
    // open whether a 100 is still sent. The sale is next to last and the GET last either way.
    ASSERT_GE(unwaited.size(), 2u);
    EXPECT_EQ(unwaited[unwaited.size() - 2].first, 200);
    EXPECT_TRUE(unwaited[unwaited.size() - 2].second.contains("\"bodySize\":7"));
    EXPECT_EQ(unwaited.back(), (std::pair<int, QByteArray>(200, "OK")));

    // A 100 is written after the replies of the requests before it, never ahead of them.
    m_invoiceDelay = 300ms;
    TillSocket pipelined(port());
    // The second head arrives while the first sale is still held back by the delay. A 100 written
    // at once would be the first status seen, and the list below would not match.
    ASSERT_TRUE(pipelined.send(invoiceHead + "Content-Length: 7\r\n\r\n" + body + lengthHead));
    ASSERT_TRUE(spinUntil([&] { return endsWithContinue(pipelined.received()); }))
        << pipelined.received().toStdString();
    EXPECT_EQ(statuses(pipelined.received()), (std::vector<int>{200, 100}));
    ASSERT_TRUE(pipelined.send(body));
    ASSERT_TRUE(spinUntil([&] { return rawReplies(pipelined.received()).size() == 3; }));
    EXPECT_EQ(statuses(pipelined.received()), (std::vector<int>{200, 100, 200}));
    m_invoiceDelay = 0ms;

    // HTTP/1.0 knows no 100: its expectation is ignored, its body read as it comes.
    TillSocket old(port());
    ASSERT_TRUE(old.send("POST /api/v3/invoices HTTP/1.0\r\n" + expectContinue + "Content-Length: 7\r\n\r\n"));
    // Held bytes show that the server has taken in the head before the body is sent, so a wrongly
    // sent 100 would have had its chance to appear.
    ASSERT_TRUE(spinUntil([&] { return server()->heldBytes() > 0; }));
    ASSERT_TRUE(old.send(body));
    ASSERT_TRUE(spinUntil([&] { return old.closed(); }));
    EXPECT_EQ(statuses(old.received()), std::vector<int>{200}) << old.received().toStdString();
    // Two on the first connection, one sent without waiting, two pipelined and one by HTTP/1.0
    // make six.
    EXPECT_EQ(m_invoices, 6);
}

TEST_F(Framing, AnExpectationOtherThan100ContinueIsRefusedWith417)
{
    FakeClock clock;
    struct Case { const char *name; QByteArray bytes; int status; };
    const std::vector<Case> cases = {
        {"another expectation", invoiceHead + "Expect: 200-ok\r\nContent-Length: 7\r\n\r\n", 417},
        {"100-continue and another", invoiceHead + "Expect: 100-continue, x\r\nContent-Length: 7\r\n\r\n", 417},
        {"another expectation without a body", "GET / HTTP/1.1\r\nHost: localhost\r\nExpect: x\r\n\r\n", 417},
        {"HTTP/1.0 asks for nothing", "POST /api/v3/invoices HTTP/1.0\r\nExpect: x\r\nContent-Length: 7\r\n\r\n{\"a\":1}", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray raw = exchangeToClose(clock, c.bytes);
        EXPECT_EQ(statuses(raw), std::vector<int>{c.status}) << raw.toStdString();
    }
    // The HTTP/1.0 case alone reached the handler; the refused ones stopped before it.
    EXPECT_EQ(m_invoices, 1);
}

TEST_F(Framing, NoReplyToHeadCarriesABody)
{
    FakeClock clock;
    // exchangeToClose waits for the server to end the connection, so requests that could leave it
    // open ask for the close themselves.
    const QByteArray close = "Connection: close\r\n";
    struct Case { const char *name; QByteArray bytes; int status; };
    const std::vector<Case> cases = {
        {"no Host", "HEAD /api/v3/status HTTP/1.1\r\n\r\n", 400},
        {"no Host, in lower case", "head /api/v3/status HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "HEAD / HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", 400},
        {"a head past the bound", "HEAD / HTTP/1.1\r\nHost: localhost\r\nX-Padding: " + QByteArray(70000, 'x') + "\r\n\r\n", 431},
        {"another expectation", "HEAD / HTTP/1.1\r\nHost: localhost\r\nExpect: x\r\n\r\n", 417},
        {"a name not korvena's", "HEAD / HTTP/1.1\r\nHost: shop-offers.example\r\n" + close + "\r\n", 421},
        {"no route", "HEAD /nowhere HTTP/1.1\r\nHost: localhost\r\n" + close + "\r\n", 404},
        {"a route", "HEAD / HTTP/1.1\r\nHost: localhost\r\n" + close + "\r\n", 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray raw = exchangeToClose(clock, c.bytes);
        EXPECT_EQ(rawStatus(raw), c.status);
        // The head alone: its Content-Length tells what a GET would have had.
        EXPECT_EQ(raw.indexOf("\r\n\r\n") + 4, raw.size()) << raw.toStdString();
    }
}

TEST_F(Framing, EveryReplyCarriesTheDateOfTheClock)
{
    FakeClock clock(DateTime::parse("1994-11-06T08:49:37.250Z"));
    const QByteArray close = "Connection: close\r\n";
    struct Case { const char *name; QByteArray bytes; int status; };
    const std::vector<Case> cases = {
        {"a route", "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n" + close + "\r\n", 200},
        {"a route, HEAD", "HEAD / HTTP/1.1\r\nHost: localhost\r\n" + close + "\r\n", 200},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
        {"no route", "GET /nowhere HTTP/1.1\r\nHost: localhost\r\n" + close + "\r\n", 404},
        {"a handler's failure", "POST /api/v3/pin HTTP/1.1\r\nHost: localhost\r\n" + close + "Content-Length: 2\r\n\r\n{}", 500},
        {"a name not korvena's", "GET / HTTP/1.1\r\nHost: shop-offers.example\r\n" + close + "\r\n", 421},
        {"a page of another origin", "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\nOrigin: http://a.example\r\n" + close + "\r\n", 403},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"a body past the bound", invoiceHead + "Content-Length: 2000000\r\n\r\n", 413},
        {"a head past the bound", "GET / HTTP/1.1\r\nX-Padding: " + QByteArray(70000, 'x') + "\r\n\r\n", 431},
        {"another expectation", invoiceHead + "Expect: x\r\nContent-Length: 7\r\n\r\n", 417},
        {"more than the server holds", invoiceHead + "Content-Length: 600000\r\n\r\n", 503},
    };
    // Checks the helper against a fixed text first, since the cases below compare replies with
    // what the helper returns.
    EXPECT_EQ(dateField(clock.nowMicroseconds()), "\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the exchange, because exchangeToClose advances the clock once the reply has
        // come.
        const QByteArray date = dateField(clock.nowMicroseconds());
        const QByteArray raw = exchangeToClose(clock, c.bytes);
        EXPECT_EQ(rawStatus(raw), c.status) << raw.toStdString();
        EXPECT_TRUE(raw.contains(date)) << raw.toStdString();
    }

    // The 100 before a body, and the 503 of a connection past the limit, too; the date is the clock's.
    clock.stepWallClock(std::chrono::hours(24 * 366 + 1));
    const QByteArray date = dateField(clock.nowMicroseconds());
    TillSocket waiting(port());
    ASSERT_TRUE(waiting.send(invoiceHead + expectContinue + "Content-Length: 7\r\n\r\n"));
    ASSERT_TRUE(spinUntil([&] { return waiting.received().endsWith("\r\n\r\n"); }));
    EXPECT_EQ(rawStatus(waiting.received()), 100);
    std::vector<std::unique_ptr<TillSocket>> idle;
    // The waiting client, whose body is not sent, holds one place; seven idle ones bring the total
    // to eight.
    for (int i = 0; i < limits().maxConnectionsPerPeer - 1; ++i)
        idle.push_back(std::make_unique<TillSocket>(port()));
    // Without this wait the surplus client could be counted among the eight and would then get no
    // refusal.
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == limits().maxConnectionsPerPeer; }));
    TillSocket surplus(port());
    ASSERT_TRUE(spinUntil([&] { return surplus.closed(); }));
    EXPECT_EQ(rawStatus(surplus.received()), 503);
    for (const QByteArray &raw : {waiting.received(), surplus.received()})
        EXPECT_TRUE(raw.contains(date)) << raw.toStdString();
}

TEST_F(Framing, Http10WithTransferEncodingIsServedOnceThenClosed)
{
    // Its framing is faulty: what follows on the connection is not read as a request of its own.
    FakeClock clock;
    const QByteArray raw = exchangeToClose(clock, "POST /api/v3/invoices HTTP/1.0\r\nConnection: keep-alive\r\n"
                                                  "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n"
                                                  "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto replies = rawReplies(raw);
    // The chunks are decoded and the sale is served, but the GET behind them gets no reply,
    // although the client asked for keep-alive.
    ASSERT_EQ(replies.size(), 1u) << raw.toStdString();
    EXPECT_EQ(replies[0].first, 200);
    EXPECT_TRUE(replies[0].second.contains("\"bodySize\":7"));
    EXPECT_TRUE(raw.contains("\r\nConnection: close\r\n"));
    EXPECT_EQ(m_invoices, 1);
}

TEST_F(Framing, AClientThatShutsItsSendingSideGetsItsWholeReplyThenTheClose)
{
    const QByteArray chunked = invoiceHead + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    struct Case { const char *name; QByteArray bytes; std::vector<int> statuses; };
    const std::vector<Case> cases = {
        {"no Host", "GET /api/v3/status HTTP/1.1\r\n\r\n", {400}},
        {"two Hosts", "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n", {400}},
        {"bad chunk framing", chunked + "0x3\r\n{}x\r\n0\r\n\r\n", {400}},
        {"a sale answered late", invoiceHead + "Content-Length: 7\r\n\r\n{\"a\":1}", {200}},
        {"keep-alive", get, {200}},
        {"pipelined, the last one refused", get + get + "GET / HTTP/1.1\r\n\r\n", {200, 200, 400}},
    };
    // The sale is still running when the server sees the end of the client's sending side, so a
    // server that took this for a client gone would lose the reply.
    m_invoiceDelay = 300ms;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TillSocket client(port());
        ASSERT_TRUE(client.send(c.bytes));
        client.shutdownSending();
        ASSERT_TRUE(spinUntil([&] { return client.closed(); })) << client.received().toStdString();
        // The end must be an orderly close, as a reset can cost the client reply bytes it has not
        // read yet.
        EXPECT_FALSE(client.reset());
        EXPECT_EQ(statuses(client.received()), c.statuses) << client.received().toStdString();
    }
    // Of the cases that post an invoice, the one with bad chunk framing must not reach the
    // handler, which leaves the late sale.
    EXPECT_EQ(m_invoices, 1);
    EXPECT_TRUE(spinUntil([&] { return server()->connectionCount() == 0; }));
}

} // namespace
