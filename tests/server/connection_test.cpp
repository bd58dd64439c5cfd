// One connection's requests and what all connections together may hold: order of pipelined
// replies, method case, Upgrade, oversized and unfinished requests, idle and surplus connections.
#include "server_test_support.h"

#include "server/http_request_parser.h"
#include "support/fake_clock.h"

#include <QCoroTimer>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

// A client that keeps its connection open and is read on the event loop.
class OpenClient
{
public:
    explicit OpenClient(quint16 port, const QHostAddress &from = QHostAddress::LocalHost)
    {
        m_socket.bind(from);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] { m_closed = true; });
    }
    // The state is checked first because the connection may already stand, and waitForConnected()
    // is for one still being made.
    bool waitConnected() { return m_socket.state() == QAbstractSocket::ConnectedState || m_socket.waitForConnected(5000); }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    [[nodiscard]] const QByteArray &received() const { return m_received; }
    [[nodiscard]] bool closed() const { return m_closed; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

class Connections : public ServerFixture
{
protected:
    // Builds the server here so that limits() can be passed in. handlers() and limits() are
    // virtual and called after construction, so a derived fixture's overrides take effect. Port 0
    // lets the system pick a free one, which port() then reports.
    void SetUp() override
    {
        m_server = std::make_unique<SdcServer>(u"0"_s, handlers(), limits());
        runTask(m_server->start());
        ASSERT_NE(m_server->port(), 0);
    }
    ApiHandlers handlers() override
    {
        // The echo handler for invoices is moved behind the delay as inner, so a late reply has
        // the same content as a prompt one.
        ApiHandlers slots = echoHandlers();
        // The invoice route answers late, like a card signing.
        slots.createInvoice = [inner = slots.createInvoice, this](ApiRequest request) -> QCoro::Task<ApiResponse> {
            // Counted before the wait: the number tells how many invoices have reached the
            // handler, answered or not.
            ++m_invoices;
            co_await QCoro::sleepFor(std::chrono::milliseconds(200));
            // While the flag is set the reply stays owed; clearing it lets each waiting handler go
            // on within about 10 ms.
            while (m_holdInvoices)
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_return co_await inner(std::move(request));
        };
        return slots;
    }
    virtual HttpServerLimits limits() { return {}; }
    [[nodiscard]] ApiHttpServer *server() const { return m_server->server(); }
    int m_invoices = 0;
    bool m_holdInvoices = false;
};

// The invoice waits at least 200 ms and the two GET requests behind it don't, so replies sent as
// soon as they were ready would leave in the order 2, 3, 1. The last request closes the
// connection, the first two leave it open.
TEST_F(Connections, PipelinedRepliesLeaveInRequestOrder)
{
    const QByteArray invoice = R"({"a":1})";
    const QByteArray pair = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                            QByteArray::number(invoice.size()) + "\r\n\r\n" + invoice +
                            "GET /api/v3/attention HTTP/1.1\r\nHost: localhost\r\n\r\n"
                            "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    const auto replies = rawReplies(rawExchange(port(), pair, 2000));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(replies[0].second.contains("\"handler\":\"createInvoice\"")) << replies[0].second.toStdString();
    EXPECT_TRUE(replies[1].second.contains("\"handler\":\"getAttention\"")) << replies[1].second.toStdString();
    EXPECT_EQ(replies[2].second, "OK");

    // Many at once, sent byte by byte or whole: each answered once, in order.
    QByteArray many;
    // The number in the path comes back as invoiceId, so reply i must carry id i; a lost, doubled
    // or swapped reply shifts the match.
    for (int i = 0; i < 40; ++i)
        many += "GET /api/v3/invoices/id" + QByteArray::number(i) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const auto all = rawReplies(rawExchange(port(), many, 1000));
    ASSERT_EQ(all.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(all[i].second.contains("\"invoiceId\":\"id" + QByteArray::number(i) + "\"")) << i;
}

TEST_F(Connections, MethodsMatchInAnyLetterCase)
{
    for (const QByteArray method : {"get", "Get", "GET"}) {
        SCOPED_TRACE(method.toStdString());
        const auto replies =
            rawReplies(rawExchange(port(), method + " /api/v3/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, 200);
        EXPECT_TRUE(replies[0].second.contains("\"handler\":\"getStatus\""));
    }
    // A HEAD reply has the status and headers of a GET but no body, so the bytes must end with the
    // blank line after the headers.
    const auto head = rawExchange(port(), "head / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rawStatus(head), 200);
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << head.toStdString();
}

// The offer to switch protocols is ignored. The body {"a":1} is 7 bytes, so bodySize 7 shows that
// it was read as an ordinary body, and the GET behind it shows that parsing went on at the right
// place.
TEST_F(Connections, UpgradeRequestsAreServedLikeAnyOther)
{
    const QByteArray body = R"({"a":1})";
    const QByteArray upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const auto replies = rawReplies(rawExchange(
        port(), "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\n" + upgrade + "Content-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body + "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n" +
                    upgrade + "\r\n"));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].first, 200);
    EXPECT_TRUE(replies[0].second.contains("\"bodySize\":7")) << replies[0].second.toStdString();
    EXPECT_EQ(replies[1].first, 200);
    EXPECT_EQ(m_invoices, 1);
}

TEST_F(Connections, NothingOfARefusedBodyIsKept)
{
    // 900 MB announced: refused at once, and what the client goes on sending is dropped as it comes.
    OpenClient client(port());
    ASSERT_TRUE(client.waitConnected());
    client.send("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 900000000\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return !client.received().isEmpty(); }));
    EXPECT_EQ(rawStatus(client.received()), 413);
    // The reply ends with its text, so a single answer came and nothing follows it.
    EXPECT_TRUE(client.received().endsWith("\r\n\r\nPayload Too Large")) << client.received().toStdString();
    qint64 mostHeld = 0;
    // Pieces of 1 MiB, at most 64 of them; the loop ends early if the server closes.
    const QByteArray piece(1 << 20, 'x');
    for (int i = 0; i < 64 && !client.closed(); ++i) {
        client.send(piece);
        spinFor(2);
        // Sampled after each piece has had time to arrive, as a look at the end alone would miss
        // bytes that were held for a while and then released.
        mostHeld = std::max(mostHeld, server()->heldBytes());
    }
    EXPECT_EQ(mostHeld, 0);
    EXPECT_EQ(m_invoices, 0);
    expectAlive();
}

class HeldBytesCeiling : public Connections
{
protected:
    // One request may have 1,048,576 bytes and all together 3,145,728, so a body of 1,000,000 is
    // allowed by itself and three fit at once, but a fourth would bring the sum to 4,000,000.
    HttpServerLimits limits() override
    {
        HttpServerLimits limits;
        limits.maxRequestBytes = 1 << 20;
        limits.maxHeldBytes = 3 << 20;
        return limits;
    }
};

TEST_F(HeldBytesCeiling, RequestsPastTheCeilingAreRefusedAndServedAgainOnceItFrees)
{
    // Three unfinished bodies of almost 1 MiB each fill the ceiling; the fourth is refused with 503.
    const QByteArray head = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n";
    std::vector<std::unique_ptr<OpenClient>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<OpenClient>(port()));
        ASSERT_TRUE(slow.back()->waitConnected());
        slow.back()->send(head + QByteArray(1000, 'x'));
    }
    // Just 1000 body bytes per client have been sent, yet at least 3,000,000 count as held: the
    // announced length is charged once the head is read. Waiting for this sum makes sure that all
    // three are counted before the fourth arrives.
    ASSERT_TRUE(spinUntil([&] { return server()->heldBytes() >= 3'000'000; })) << server()->heldBytes();
    const auto refused = rawReplies(rawExchange(port(), head + QByteArray(1000000, 'y'), 1000));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, 503);
    EXPECT_EQ(refused[0].second, "Service Unavailable");
    // Refusing must not push the sum over the ceiling, not even by the refused request's own
    // bytes.
    EXPECT_LE(server()->heldBytes(), limits().maxHeldBytes);

    // The bodies that were let in complete; then there is room again.
    for (auto &client : slow)
        client->send(QByteArray(1000000 - 1000, 'x'));
    // The missing 999,000 bytes of each body complete it. Requests that were let in must all be
    // served, however full the server was meanwhile.
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(slow.begin(), slow.end(), [](const auto &c) { return rawStatus(c->received()) == 200; });
    }));
    // The share of a finished request is given back in full; the next exchange repeats the request
    // that was refused and now gets 200.
    EXPECT_EQ(server()->heldBytes(), 0);
    const auto served = rawReplies(rawExchange(port(), head + QByteArray(1000000, 'y'), 1000));
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].first, 200);
}

class FewConnections : public Connections
{
protected:
    // Small enough to fill by hand: six connections in all, three from one address.
    HttpServerLimits limits() override
    {
        HttpServerLimits limits;
        limits.maxConnections = 6;
        limits.maxConnectionsPerPeer = 3;
        return limits;
    }
};

TEST_F(FewConnections, IdleConnectionsEndAndSurplusOnesAreRefusedAtOnce)
{
    FakeClock clock;
    // One peer fills its share with connections that never finish a head.
    std::vector<std::unique_ptr<OpenClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<OpenClient>(port(), QHostAddress(u"127.0.0.2"_s)));
        ASSERT_TRUE(idle.back()->waitConnected());
        idle.back()->send("GET / HTTP/1.1\r\nHost:");
    }
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 3; }));
    // The fourth from 127.0.0.2. The server holds 3 of 6, so this refusal comes from the limit per
    // peer and not from the total.
    OpenClient extra(port(), QHostAddress(u"127.0.0.2"_s));
    ASSERT_TRUE(extra.waitConnected());
    ASSERT_TRUE(spinUntil([&] { return extra.closed(); }));
    EXPECT_EQ(rawStatus(extra.received()), 503);

    // Past the head time-out the idle ones are closed; bytes that never finish a head buy no time.
    clock.advance(std::chrono::milliseconds(limits().headTimeout) - std::chrono::milliseconds(100));
    spinFor(50);
    EXPECT_FALSE(idle.front()->closed());
    // If these bytes restarted the count, this client would still be open after the second step.
    idle.front()->send(" x");

    // Another client of the same LAN is served meanwhile, and its connection stays.
    OpenClient pos(port());
    // This connection begins near the end of the idle ones' time, so it is about 200 ms old when
    // they expire and has to stay.
    ASSERT_TRUE(pos.waitConnected());
    pos.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return pos.received().endsWith("OK"); }));

    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(spinUntil([&] { return std::all_of(idle.begin(), idle.end(), [](const auto &c) { return c->closed(); }); }));
    // A connection closed for being idle gets no reply, just the close.
    EXPECT_TRUE(idle.front()->received().isEmpty());
    EXPECT_FALSE(pos.closed());
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 1; }));
    OpenClient again(port(), QHostAddress(u"127.0.0.2"_s));
    ASSERT_TRUE(again.waitConnected());
    again.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return again.received().endsWith("OK"); }));
}

TEST_F(Connections, ARefusedClientStillSendingIsHeardOutThenClosed)
{
    // A client uploading over a slow link reads its answer only once it has sent all: it must not
    // be reset while it sends, nor be let send for ever.
    using namespace std::chrono_literals;
    FakeClock clock;
    const HttpServerLimits limits = this->limits();
    const QByteArray piece(16 * 1024, 'x');
    // Sends a head announcing 900,000,000 bytes and waits for the 413. From then on the server
    // only drains what the client sends.
    const auto refused = [&](TillSocket &client) {
        EXPECT_TRUE(client.send("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 900000000\r\n\r\n"));
        EXPECT_TRUE(spinUntil([&] { return !client.received().isEmpty(); }));
        EXPECT_EQ(rawStatus(client.received()), 413);
    };
    const auto closed = [&](TillSocket &client) {
        client.received();
        return client.ended() || client.reset();
    };

    TillSocket sending(port());
    refused(sending);
    // Ten pieces of 16 KiB, one a second. Each must restart the quiet time, or the client would
    // lose its answer while still sending.
    for (int second = 1; second <= 10; ++second) {
        ASSERT_TRUE(sending.send(piece));
        clock.advance(1s);
        ASSERT_FALSE(closed(sending)) << "cut off while still sending, " << second << " s after its answer";
    }
    // It stops: closed once it has been quiet for the linger time, in order.
    ASSERT_TRUE(sending.send(piece));
    // Measured from the last piece: 100 ms before the linger time it is open, 100 ms after it is
    // closed.
    clock.advance(limits.lingerTime - 100ms);
    EXPECT_FALSE(closed(sending));
    clock.advance(200ms);
    EXPECT_TRUE(spinUntil([&] { return closed(sending); }));
    // The end must be orderly, because a reset can make the client's system discard an answer it
    // has not read yet.
    EXPECT_FALSE(sending.reset());

    // One that never stops is cut off all the same.
    TillSocket endless(port());
    refused(endless);
    int seconds = 0;
    // The bound of twice the longest linger time keeps a failing server from looping the test for
    // ever. Dividing one duration by another gives a plain count, so the limit is in seconds.
    while (!closed(endless) && seconds < 2 * limits.maxLingerTime / 1s && endless.send(piece)) {
        clock.advance(1s);
        spinUntil([&] { return closed(endless); }, 20);
        ++seconds;
    }
    EXPECT_TRUE(closed(endless));
    // With one step of the clock a second, the cut must come in exactly the step that reaches the
    // limit, although the sending never paused.
    EXPECT_EQ(seconds, limits.maxLingerTime / 1s);
    expectAlive();
}

TEST_F(Connections, ARequestThatArrivesAsTheIdleTimeRunsOutIsServed)
{
    FakeClock clock;
    const QByteArray get = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const auto served = [&](TillSocket &client) {
        EXPECT_TRUE(client.send(get));
        return spinUntil([&] { return client.received().endsWith("OK"); });
    };
    const auto closed = [&](TillSocket &client) {
        return spinUntil([&] {
            client.received();
            return client.ended() || client.reset();
        });
    };
    // Three keep-alive connections whose idle times run out 100 ms apart.
    TillSocket till(port());
    ASSERT_TRUE(served(till));
    clock.advance(std::chrono::milliseconds(100));
    TillSocket late(port());
    ASSERT_TRUE(served(late));
    clock.advance(std::chrono::milliseconds(100));
    TillSocket silent(port());
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 3; }));

    // The loop is busy while the till posts again; its idle time runs out before the loop sees
    // the request, which is served all the same.
    ASSERT_TRUE(till.send(get));
    // 200 ms have already passed, so this brings the clock to exactly T, with the request sent but
    // not yet seen by the loop.
    clock.advanceWhileBusy(limits().headTimeout - std::chrono::milliseconds(200));
    // The close and the reset are in the condition too, so that a wrong outcome ends the wait at
    // once and is reported by the checks below.
    ASSERT_TRUE(spinUntil([&] { return rawReplies(till.received()).size() == 2 || till.ended() || till.reset(); }));
    const auto replies = rawReplies(till.received());
    ASSERT_EQ(replies.size(), 2u) << till.received().toStdString();
    EXPECT_EQ(replies[1], (std::pair<int, QByteArray>(200, "OK")));
    EXPECT_FALSE(till.ended());

    // Part of a head that came as the time ran out is no request: closed, without a reset.
    ASSERT_TRUE(late.send("GET / HT"));
    // Now at T + 100, where late runs out. Unlike till it has no whole request waiting, and eight
    // bytes of a request line don't save it.
    clock.advanceWhileBusy(std::chrono::milliseconds(100));
    ASSERT_TRUE(closed(late));
    EXPECT_FALSE(late.reset());
    EXPECT_TRUE(late.received().endsWith("OK")); // its first reply, and nothing since

    // Nothing at all: closed, without a reset.
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(closed(silent));
    EXPECT_FALSE(silent.reset());
    EXPECT_TRUE(silent.received().isEmpty());

    // The served till's idle time counts again from its reply.
    ASSERT_TRUE(till.send(get));
    ASSERT_TRUE(spinUntil([&] { return rawReplies(till.received()).size() == 3; }));
    EXPECT_TRUE(spinUntil([&] { return server()->connectionCount() == 1; })) << server()->connectionCount();
}

TEST_F(FewConnections, AtTheLimitTheLongestWaitingMakesRoomAndOwedRepliesAreKept)
{
    // Keeps the first invoice unanswered for the whole first part, so that its connection is owed
    // a reply all the while.
    m_holdInvoices = true;
    const QByteArray invoice = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}";
    std::vector<std::unique_ptr<OpenClient>> open;
    // Returns a plain pointer into open. A growing vector moves the unique_ptrs and not the
    // clients, so the pointer stays valid until open is cleared.
    const auto connect = [&](const QString &from, const QByteArray &sends) {
        open.push_back(std::make_unique<OpenClient>(port(), QHostAddress(from)));
        OpenClient *client = open.back().get();
        EXPECT_TRUE(client->waitConnected());
        client->send(sends);
        return client;
    };
    // In this order: waiting for its reply, idle, half a request line, a whole head whose body is
    // still coming, a keep-alive client that has had its reply.
    OpenClient *owed = connect(u"127.0.0.1"_s, invoice);
    // The handler must have the request before the next client connects, or this one might still
    // count as waiting for a request.
    ASSERT_TRUE(spinUntil([&] { return m_invoices == 1; }));
    OpenClient *idle = connect(u"127.0.0.2"_s, {});
    OpenClient *halfLine = connect(u"127.0.0.3"_s, "GET / HT");
    OpenClient *midBody = connect(u"127.0.0.2"_s, "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\n12345");
    OpenClient *answered = connect(u"127.0.0.1"_s, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return answered->received().endsWith("OK"); }));
    OpenClient *idleToo = connect(u"127.0.0.3"_s, {});
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 6; }));

    // Each newcomer is served, and closes the one that has waited longest without a request.
    const std::vector<OpenClient *> expectedOrder = {idle, halfLine, answered, idleToo};
    for (std::size_t i = 0; i < expectedOrder.size(); ++i) {
        SCOPED_TRACE(i);
        OpenClient *till = connect(u"127.0.0.%1"_s.arg(4 + i), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(spinUntil([&] { return till->received().endsWith("OK"); })) << till->received().toStdString();
        ASSERT_TRUE(spinUntil([&] { return expectedOrder[i]->closed(); }));
        // Those further back in the order must still be open, which shows that one newcomer costs
        // one connection.
        for (std::size_t later = i + 1; later < expectedOrder.size(); ++later)
            EXPECT_FALSE(expectedOrder[later]->closed()) << later;
        EXPECT_EQ(server()->connectionCount(), 6);
    }
    EXPECT_FALSE(owed->closed());
    EXPECT_FALSE(midBody->closed());
    // Completes the ten announced bytes. Any status will do, as the point is that the connection
    // survived and gets an answer.
    midBody->send("67890");
    ASSERT_TRUE(spinUntil([&] { return rawStatus(midBody->received()) != 0; }));
    m_holdInvoices = false;
    ASSERT_TRUE(spinUntil([&] { return rawStatus(owed->received()) == 200; }));

    // With every place owed a reply there is no room to make: the newcomer is refused.
    open.clear();
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 0; }));
    m_holdInvoices = true;
    for (int i = 0; i < 6; ++i)
        connect(u"127.0.0.%1"_s.arg(2 + i % 2), invoice);
    // One invoice from the first part and six from this one. All are with their handler now, so no
    // connection can be given up.
    ASSERT_TRUE(spinUntil([&] { return m_invoices == 7; }));
    // A fresh address again, so the 503 comes from the total and not from the share of a peer.
    OpenClient *refused = connect(u"127.0.0.4"_s, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(spinUntil([&] { return refused->closed(); }));
    EXPECT_EQ(rawStatus(refused->received()), 503);
    m_holdInvoices = false;
    // The refused client is the last in open and is left out; the six that were owed a reply all
    // get it.
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(open.begin(), open.end() - 1, [](const auto &c) { return rawStatus(c->received()) == 200; });
    }));
}

TEST(HttpRequestParser, ReadsRequestsInAnyPiecesAndRefusesWhatItCannotServe)
{
    // Three requests with different framing: a Content-Length body, then chunks in an HTTP/1.0
    // request whose head lines end in a bare LF, then no body. The CRLF before the second must be
    // skipped, and its method is in small letters. Its chunks "de" and "f" make the body "def",
    // with an extension and a trailer that are read over.
    const QByteArray stream = "POST /A?x=1 HTTP/1.1\r\nHost: localhost\r\nX-Text: \xd0\x96\xff\r\nContent-Length: 3\r\n\r\nabc"
                              "\r\npost /b HTTP/1.0\nTransfer-Encoding: chunked\n\n2;ext\r\nde\r\n1\r\nf\r\n0\r\nT: v\r\n\r\n"
                              "GET /c HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n";
    // Byte by byte each token is cut somewhere, pieces of 7 cut at uneven places, and the whole
    // stream puts all three requests into one append(). The results must not differ.
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), stream.size()}) {
        SCOPED_TRACE(piece);
        HttpRequestParser parser(1 << 20, 4096);
        std::vector<ApiRequest> requests;
        std::vector<bool> http10;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            parser.append(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
            // next() has to be called until it gives nothing, as one piece can complete several
            // requests; with the whole stream all three come out of a single append().
            while (std::optional<ApiRequest> request = parser.next()) {
                requests.push_back(std::move(*request));
                // isHttp10() speaks of the request just returned, so it is asked before the next
                // call to next().
                http10.push_back(parser.isHttp10());
            }
        }
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path(), u"/A"_s);
        EXPECT_EQ(requests[0].url.query(), u"x=1"_s);
        EXPECT_EQ(requests[0].body, "abc");
        // The lookup ignores letter case, and the value keeps its raw bytes, including 0xff, which
        // is not valid UTF-8.
        EXPECT_EQ(requests[0].header("x-text"), "\xd0\x96\xff");
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].body, "def");
        EXPECT_EQ(requests[2].relativePath, u"c"_s);
        EXPECT_EQ(requests[0].authority->host, "localhost");
        EXPECT_FALSE(requests[1].authority) << "HTTP/1.0 may send no Host";
        // The brackets of an IPv6 host are taken off and the port is given separately.
        EXPECT_EQ(requests[2].authority->host, "::1");
        EXPECT_EQ(requests[2].authority->port, 8080);
        EXPECT_EQ(http10, (std::vector<bool>{false, true, false}));
        EXPECT_EQ(parser.buffered(), 0);
    }

    // The parsers below allow bodies of 1,048,576 bytes and heads of 4096. The 5000 letters pass
    // the head limit without a line end ever coming: 431. A length of 2,000,000, or a chunk size
    // of FFFFFF, which is 16,777,215, is refused with 413 from the number alone, before any data
    // arrives.
    struct Case { const char *name; QByteArray bytes; int status; };
    const std::vector<Case> refused = {
        {"head too large", "GET / HTTP/1.1\r\nX: " + QByteArray(5000, 'a'), 431},
        {"body too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n", 413},
        {"chunks too large", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFF\r\n", 413},
        {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"other coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        {"CR in a value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
        {"control in target", QByteArray("GET /a\x01 HTTP/1.1\r\n\r\n"), 400},
        {"DEL in a value", "GET / HTTP/1.1\r\nA: b\x7f\r\n\r\n", 400},
        {"no path", "GET x HTTP/1.1\r\n\r\n", 400},
        {"version", "GET / HTTP/2.0\r\n\r\n", 400},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        HttpRequestParser parser(1 << 20, 4096);
        parser.append(c.bytes);
        // A failed parse gives no request. The reason is read from state() and failure(), and the
        // bytes are dropped, as there is no telling where another request would begin.
        EXPECT_FALSE(parser.next());
        ASSERT_EQ(parser.state(), HttpRequestParser::State::failed);
        EXPECT_EQ(parser.failure().status, c.status);
        EXPECT_EQ(parser.buffered(), 0);
    }
}

// What a client names its host by, and how chunks are framed, leave no room for a second reading:
// one Host of host [":" port] (HTTP/1.0 may leave it out), hex sizes, extensions of tokens and
// quoted strings, trailers that are header fields, CRLF after every line and every chunk.
TEST(HttpRequestParser, ReadsHostAndChunkedFramingStrictly)
{
    // Ends after the blank line, so each row adds just the chunks it is about.
    const QByteArray chunkedHead = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Served { const char *name; QByteArray bytes; QByteArray body; QByteArray host; std::optional<quint16> port; };
    const std::vector<Served> served = {
        {"host and port", "GET / HTTP/1.1\r\nHost: Till.Local:8080\r\n\r\n", "", "till.local", 8080},
        {"IPv6 host", "GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", "", "::1", std::nullopt},
        {"empty port", "GET / HTTP/1.1\r\nHost: 10.0.0.7:\r\n\r\n", "", "10.0.0.7", std::nullopt},
        {"absolute target names the host", "GET http://127.0.0.1:81/a HTTP/1.1\r\nHost: b\r\n\r\n", "", "127.0.0.1", 81},
        {"extensions", chunkedHead + "3 ; a ; b = c;q=\"x \\\" y\"\r\nabc\r\n00;end\r\n\r\n", "abc", "a", std::nullopt},
        {"leading zeros and a trailer", chunkedHead + "0003\r\nabc\r\n0\r\nT: v\r\nU:\r\n\r\n", "abc", "a", std::nullopt},
    };
    for (const Served &c : served) {
        SCOPED_TRACE(c.name);
        HttpRequestParser parser(1 << 20, 4096);
        parser.append(c.bytes);
        const std::optional<ApiRequest> request = parser.next();
        // On failure the status is printed, which tells a refusal from a request that is still
        // incomplete.
        ASSERT_TRUE(request) << parser.failure().status;
        EXPECT_EQ(request->body, c.body);
        ASSERT_TRUE(request->authority);
        EXPECT_EQ(request->authority->host, c.host);
        EXPECT_EQ(request->authority->port, c.port);
        EXPECT_EQ(parser.buffered(), 0);
    }

    struct Refused { const char *name; QByteArray bytes; };
    // Some rows differ from an accepted one by a single byte. "3 " is refused although "3 ; a" is
    // served, since the space needs an extension behind it. After the three bytes of "abcd" a CRLF
    // must follow and d stands there. A port of 65536 is one past the largest, and the request
    // line in the trailers fails as a header field, so it can't pass for a second request.
    const std::vector<Refused> refused = {
        {"no Host", "GET / HTTP/1.1\r\n\r\n"},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n"},
        {"Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n"},
        {"Host with user", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n"},
        {"Host port not a number", "GET / HTTP/1.1\r\nHost: a:b\r\n\r\n"},
        {"Host port too large", "GET / HTTP/1.1\r\nHost: a:65536\r\n\r\n"},
        {"Host bracket not closed", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n"},
        {"Host bracket not IPv6", "GET / HTTP/1.1\r\nHost: [a.b]\r\n\r\n"},
        {"absolute target with user", "GET http://u@a/ HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"size 0x3", chunkedHead + "0x3\r\nabc\r\n0\r\n\r\n"},
        {"space before size", chunkedHead + " 3\r\nabc\r\n0\r\n\r\n"},
        {"space after size", chunkedHead + "3 \r\nabc\r\n0\r\n\r\n"},
        {"signed size", chunkedHead + "+3\r\nabc\r\n0\r\n\r\n"},
        {"size of sixteen digits", chunkedHead + "1000000000000000\r\nabc\r\n0\r\n\r\n"},
        {"no size", chunkedHead + ";a\r\nabc\r\n0\r\n\r\n"},
        {"extension without name", chunkedHead + "3;\r\nabc\r\n0\r\n\r\n"},
        {"extension without value", chunkedHead + "3;a=\r\nabc\r\n0\r\n\r\n"},
        {"extension name not a token", chunkedHead + "3;a b\r\nabc\r\n0\r\n\r\n"},
        {"extension quote not closed", chunkedHead + "3;a=\"b\r\nabc\r\n0\r\n\r\n"},
        {"extension with a control", chunkedHead + "3;a=\"\x01\"\r\nabc\r\n0\r\n\r\n"},
        {"bare LF after size", chunkedHead + "3\nabc\r\n0\r\n\r\n"},
        {"bare CR in size line", chunkedHead + "3\r;a\r\nabc\r\n0\r\n\r\n"},
        {"bare LF after data", chunkedHead + "3\r\nabc\n0\r\n\r\n"},
        {"data longer than its size", chunkedHead + "3\r\nabcd\r\n0\r\n\r\n"},
        {"request line as trailer", chunkedHead + "0\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n"},
        {"folded trailer", chunkedHead + "0\r\nT: v\r\n w\r\n\r\n"},
        {"bare LF in trailer", chunkedHead + "0\r\nT: v\n\r\n"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.name);
        HttpRequestParser parser(1 << 20, 4096);
        parser.append(c.bytes);
        EXPECT_FALSE(parser.next());
        ASSERT_EQ(parser.state(), HttpRequestParser::State::failed);
        // Malformed framing gives 400 in every row, also for the size of sixteen digits, which is
        // not answered as a body too large.
        EXPECT_EQ(parser.failure().status, 400);
    }
}

} // namespace

namespace {

// The status route answers a large body, so that replies a client leaves unread add up fast.
class UnreadReplies : public Connections
{
protected:
    ApiHandlers handlers() override
    {
        // Calls the direct base by name, so the late invoice route stays in place and only the
        // status route changes.
        ApiHandlers slots = Connections::handlers();
        slots.getStatus = [this](ApiRequest) -> QCoro::Task<ApiResponse> {
            // Counts the replies made, whether or not the client takes them.
            ++m_statuses;
            co_return ApiResponse::plainText(QString(32 * 1024, u'x'), 200);
        };
        return slots;
    }
    static QByteArray statusRequests(int count)
    {
        QByteArray requests;
        for (int i = 0; i < count; ++i)
            requests += "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n\r\n";
        return requests;
    }
    int m_statuses = 0;
};

TEST_F(UnreadReplies, AClientThatNeverReadsIsNotReadFromAndIsClosedWhenItDoesNotDrain)
{
    FakeClock clock;
    // Never read: what the kernel does not take stays in a small buffer of its own.
    QTcpSocket never;
    // With a bounded buffer Qt stops taking data from the kernel once 1024 bytes wait unread.
    // Unbounded, it would go on reading whenever the loop runs, and the server would see a client
    // that reads.
    never.setReadBufferSize(1024);
    never.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(never.waitForConnected(5000));
    // 5000 replies of 32 KiB would be about 156 MiB, far more than the socket buffers are expected
    // to take.
    never.write(statusRequests(5000));
    // It stops being served once its replies fill the bound and the kernel's buffers.
    int before = -1;
    // Settled when 300 ms bring no further reply. The start value of -1 differs from any count, so
    // at least one round is run.
    while (before != m_statuses) {
        before = m_statuses;
        spinFor(300);
    }
    EXPECT_GT(m_statuses, 0);
    // 1000 replies would be about 31 MiB. The bound is loose because the share that the kernel's
    // buffers take varies between systems.
    EXPECT_LT(m_statuses, 1000) << "replies of 32 KiB made for a client that reads none";

    // A till beside it is served.
    const auto served = rawReplies(rawExchange(port(), "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].second, "OK");

    // Past the time-out it is closed, and what it held is given back.
    clock.advance(std::chrono::milliseconds(limits().sendTimeout) + std::chrono::milliseconds(100));
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 0; })) << server()->connectionCount();
    EXPECT_EQ(server()->heldBytes(), 0);
    expectAlive();
}

TEST_F(UnreadReplies, AClientThatReadsLateGetsEveryReplyInOrder)
{
    FakeClock clock;
    OpenClient late(port());
    ASSERT_TRUE(late.waitConnected());
    // 300 replies of 32 KiB: far past the bound, taken once it reads.
    late.send(statusRequests(299) + "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    // The last request asks for the close, so a closed connection means that all replies have been
    // written. They come to more than 9 MiB, hence the longer wait.
    ASSERT_TRUE(spinUntil([&] { return late.closed(); }, 30000)) << late.received().size();
    const auto replies = rawReplies(late.received());
    // 299 status replies and the final OK. The server paused while the client lagged behind, so
    // this shows that no request was dropped or answered twice over the pause.
    ASSERT_EQ(replies.size(), 300u);
    EXPECT_EQ(replies.back().second, "OK");
    EXPECT_EQ(m_statuses, 299);
}

TEST_F(Connections, ABodyBehindTheMinimumRateIsClosedThoughEveryByteArrives)
{
    FakeClock clock;
    OpenClient slow(port(), QHostAddress(u"127.0.0.2"_s));
    ASSERT_TRUE(slow.waitConnected());
    slow.send("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4000\r\n\r\n{");
    // The head has to be read before the clock moves, so that the seconds below count against the
    // body and not against the head.
    ASSERT_TRUE(spinUntil([&] { return server()->heldBytes() > 0; }));
    // One byte a second: every byte arrives well within the head time-out of the one before.
    int seconds = 0;
    // The limit of 30 s just ends a failing test; at one byte a second the 4000 announced bytes
    // would take over an hour.
    for (; seconds < 30 && !slow.closed(); ++seconds) {
        clock.advance(std::chrono::seconds(1));
        slow.send(" ");
        spinUntil([&] { return slow.closed(); }, 50);
    }
    EXPECT_TRUE(slow.closed());
    EXPECT_LE(seconds, 7);
    // The body was never complete, so the handler must not have been called.
    EXPECT_EQ(m_invoices, 0);

    // A body that keeps up the rate is served whatever its size.
    const QByteArray big(600 * 1024, ' ');
    OpenClient steady(port());
    ASSERT_TRUE(steady.waitConnected());
    steady.send("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(big.size()) +
                "\r\n\r\n");
    // 600 KiB in pieces of 64 KiB makes ten, the last one 24 KiB. With 3 s before each, the upload
    // takes 30 s on the clock, well past the 7 s at which the slow client had to be gone, at about
    // 20 KiB a second.
    for (qsizetype at = 0; at < big.size(); at += 64 * 1024) {
        clock.advance(std::chrono::seconds(3));
        steady.send(big.mid(at, 64 * 1024));
        spinFor(20);
    }
    ASSERT_TRUE(spinUntil([&] { return rawStatus(steady.received()) != 0; }));
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(spinUntil([&] { return rawStatus(steady.received()) == 200; })) << steady.received().toStdString();
    // Keeping up the rate leaves the connection open for another request after the reply.
    EXPECT_FALSE(steady.closed());
}

TEST_F(FewConnections, SlowBodiesMakeRoomForATill)
{
    FakeClock clock;
    std::vector<std::unique_ptr<OpenClient>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<OpenClient>(port(), QHostAddress(u"127.0.0.%1"_s.arg(2 + i % 2))));
        ASSERT_TRUE(slow.back()->waitConnected());
        slow.back()->send("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4000\r\n\r\n{");
    }
    ASSERT_TRUE(spinUntil([&] { return server()->connectionCount() == 6; }));
    // Each has a whole head in; spin until every one has read it.
    spinFor(100);
    // Two seconds with a single byte cost a body its claim to its place. In the test of the
    // longest waiting no time passes on a clock of its own, and the client in mid-body is passed
    // over there.
    clock.advance(std::chrono::seconds(2));
    OpenClient till(port(), QHostAddress(u"127.0.0.4"_s));
    ASSERT_TRUE(till.waitConnected());
    till.send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // A close ends the wait as well, so that a refused till is reported below with what it
    // received.
    ASSERT_TRUE(spinUntil([&] { return till.received().endsWith("OK") || till.closed(); }));
    EXPECT_TRUE(till.received().endsWith("OK")) << till.received().toStdString();
    // One newcomer takes one place; the other five uploads go on.
    EXPECT_EQ(std::count_if(slow.begin(), slow.end(), [](const auto &c) { return c->closed(); }), 1);
}

} // namespace
