// A server that stays up: clients that leave before a late reply, broken requests, huge bodies.
#include "server_test_support.h"
#include "support/log_capture.h"

#include "utils/json_writer.h"
#include "utils/logger.h"

#include <QCoroTimer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

// Drives a running server over local connections, through an HTTP client for whole requests and
// through raw sockets where the exact bytes or the end of the connection matter. The fixture swaps
// two of the echo handlers for one that replies late and one that throws, and counts how often the
// late one starts and finishes. Tests turn the event loop between steps and read those counters to
// act while a reply is still pending. Tests that mistreat the server end with expectAlive, which
// shows the same instance still serving. The delay below has to leave time for a client to go, or
// the server to stop, before the reply.
constexpr auto replyDelay = std::chrono::milliseconds(300);

class Robustness : public ServerFixture
{
protected:
    ApiHandlers handlers() override
    {
        // Routes not replaced below keep their echo, which is where the bodySize values checked by
        // later tests come from.
        ApiHandlers slots = echoHandlers();
        // The status route answers late, like a handler waiting for the card.
        slots.getStatus = [this](ApiRequest) -> QCoro::Task<ApiResponse> {
            // Counted before the first suspension, so a test can see that the request is inside
            // the handler while its reply is still outstanding.
            ++m_delayedStarted;
            co_await QCoro::sleepFor(replyDelay);
            // Reached only if the coroutine is resumed after the sleep. The captured this is read
            // through the lambda object, so the stored handler must still exist at that point,
            // even when the server was stopped meanwhile.
            ++m_delayedFinished;
            co_return ApiResponse::plainText(u"late"_s);
        };
        // The PIN route lets a failure escape, which the pipeline must still answer.
        slots.verifyPin = [](ApiRequest) -> QCoro::Task<ApiResponse> {
            // The co_await makes this lambda a coroutine, so the exception is raised inside the
            // task after a suspension. Without it the lambda would be a plain function that throws
            // while being called.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("escaped");
        };
        return slots;
    }
    // GoogleTest builds a new fixture for each test, so both counters start from zero there, but
    // they add up over the passes of a loop within one test.
    int m_delayedStarted = 0;
    int m_delayedFinished = 0;
};

TEST_F(Robustness, LateReplyAnswersAClientThatWaits)
{
    const HttpReply reply = request("GET", u"/api/v3/status"_s);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "late");
}

TEST_F(Robustness, ClientThatLeavesBeforeALateReplyCrashesNothing)
{
    // One capture spans both passes, so the log checks at the end cover the reset and the orderly
    // close together.
    LogCapture log;
    for (bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "reset" : "close");
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
        ASSERT_TRUE(client.waitForBytesWritten(5000));
        // On the second pass the counter already stands at 1, so the wait looks for a change from
        // this value, not for a fixed number.
        const int started = m_delayedStarted;
        // Gives the handler up to about a second (100 turns of 10 ms) to start. Leaving earlier
        // would test a request that never got as far as a pending reply.
        for (int i = 0; i < 100 && m_delayedStarted == started; ++i)
            spinFor(10);
        ASSERT_EQ(m_delayedStarted, started + 1);
        if (abort) {
            // A reset, not an orderly end.
            const linger reset{1, 0};
            ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            // With linger on and a zero timeout, this close discards unsent data and sends a
            // reset.
            client.abort();
        } else {
            client.disconnectFromHost();
        }
        // Runs 500 ms in all, past the 300 ms delay, so the handler resumes and its reply is dealt
        // with before the next pass.
        spinFor(static_cast<int>(replyDelay.count()) + 200);
    }
    // Both handlers ran to their end: a client's leaving does not cancel the coroutine.
    EXPECT_EQ(m_delayedFinished, 2);
    EXPECT_NE(log.all().find("client gone"), std::string::npos);
    // An orderly end may be a client that only shut its sending side: its reply is written.
    EXPECT_NE(log.all().find("-> 200 in"), std::string::npos);
    EXPECT_NE(log.all().find("after its client stopped sending"), std::string::npos);
    expectAlive();
}

TEST_F(Robustness, StoppingWithAReplyPendingCrashesNothing)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    for (int i = 0; i < 100 && m_delayedStarted == 0; ++i)
        spinFor(10);
    // The handler is normally still asleep here, so stop() has to cope with a request that has no
    // reply yet.
    runTask(m_server->stop());
    spinFor(static_cast<int>(replyDelay.count()) + 200);
    // Holds whether the handler finishes while stop() runs or during the wait after it.
    EXPECT_EQ(m_delayedFinished, 1);
    // Started again, it serves as before.
    runTask(m_server->start());
    expectAlive();
}

TEST_F(Robustness, AFailureAHandlerLetsOutIsAnsweredAsServerError)
{
    const HttpReply reply = request("POST", u"/api/v3/pin"_s, "1234");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // The exact comparison also proves that the exception's own text, "escaped", does not reach
    // the client.
    EXPECT_EQ(reply.body, R"({"message":"An error occurred","modelState":[{"property":"","errors":["An unexpected error occurred"]}]})");
    expectAlive();
}

TEST_F(Robustness, BrokenRequestsNeverCrashTheServer)
{
    // Cases marked refused must get a 400. The others may be answered or left without a reply, as
    // long as the checks below hold.
    struct Case { const char *name; QByteArray bytes; bool refused = false; };
    // The case with a NUL passes its length explicitly, because a QByteArray built from the bare
    // literal would end at that NUL.
    const std::vector<Case> cases = {
        {"garbage", "\x01\x02\x03 hello\r\n\r\n"},
        {"no version", "GET /\r\n\r\n"},
        {"bad version", "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n"},
        {"unknown method", "BREW / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\nbroken\r\n\r\n"},
        {"space in header name", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n"},
        {"nul in path", QByteArray("GET /a\0b HTTP/1.1\r\nHost: localhost\r\n\r\n", 39)},
        {"bad content length", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: abc\r\n\r\n{}", true},
        {"negative content length", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n{}", true},
        {"two content lengths", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}", true},
        {"bad chunk size", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"},
        {"huge chunk size", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab\r\n"},
        {"body shorter than declared", "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000000000\r\n\r\n{}"},
        {"request line only", "GET / HTTP/1.1\r\n"},
        {"half a request line", "GET /api/v3/sta"},
        {"binary noise", QByteArray(4096, '\xff')},
        {"header of 1 MiB", "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n"},
        {"path of 1 MiB", "GET /" + QByteArray(1 << 20, 'p') + " HTTP/1.1\r\nHost: localhost\r\n\r\n"},
        {"many headers", "GET /x HTTP/1.1\r\n" + QByteArray("H: v\r\n").repeated(20000) + "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray reply = rawExchange(port(), c.bytes, 400);
        const int status = rawStatus(reply);
        // Status 0 means no status could be read, which is acceptable for input that never
        // completes a request. Whatever is answered must have its headers finished by a blank
        // line.
        EXPECT_TRUE(status == 0 || reply.contains("\r\n\r\n")) << reply.left(200).toStdString();
        if (c.refused) {
            EXPECT_EQ(status, 400);
        }
        // A handler never takes a broken body for a whole one.
        EXPECT_FALSE(reply.contains("\"bodySize\":") && !reply.contains("\"bodySize\":0}")) << reply.toStdString();
        // A 200 may come only from the root page's "OK" or from an echo that saw an empty body.
        if (status == 200) {
            EXPECT_TRUE(reply.endsWith("OK") || reply.contains("\"bodySize\":0}")) << reply.toStdString();
        }
        // Checked inside the loop, so that a failure is reported under the case that caused it.
        expectAlive();
    }
}

TEST_F(Robustness, MalformedHostOrChunkFramingIsRefusedAndTheConnectionClosed)
{
    // Each is followed by a request of its own, which a lenient reading would serve, or swallow.
    const QByteArray next = "GET /api/v3/attention HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const QByteArray chunked = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case { const char *name; QByteArray bytes; };
    // In "size 0x3", a lenient number parser would read 3, take "{}x" as the chunk and the 0 as
    // the end, then serve the request that follows. In the trailer case it would take that
    // request's lines for trailer fields and swallow them.
    const std::vector<Case> cases = {
        {"no Host", "GET /api/v3/status HTTP/1.1\r\n\r\n"},
        {"two Hosts", "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n\r\n"},
        {"size 0x3", chunked + "0x3\r\n{}x\r\n0\r\n\r\n"},
        {"space before size", chunked + " 3\r\n{}x\r\n0\r\n\r\n"},
        {"extension not a token", chunked + "3;a b=c\r\n{}x\r\n0\r\n\r\n"},
        {"request line as trailer", chunked + "0\r\n" + next},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        // The connection ends once the rest the client may still send has been dropped for a while.
        const auto replies = rawReplies(rawExchange(port(), c.bytes + next, 5000, 10000, &closed));
        // A second reply would mean that the bytes after the broken request were served as a
        // request of their own.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies.front().first, 400);
        EXPECT_TRUE(closed);
    }
    // HTTP/1.0 may name no host; a request in absolute form names its own.
    EXPECT_EQ(rawStatus(rawExchange(port(), "GET / HTTP/1.0\r\n\r\n")), 200);
    EXPECT_EQ(rawStatus(rawExchange(port(), "GET http://localhost/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")), 200);
    expectAlive();
}

TEST_F(Robustness, VeryLargeBodiesAreReadWholeOrRefusedWithoutCrash)
{
    // 12 MiB through a real client reaches the handler whole; 32 MiB is past the bound.
    const QByteArray big(12 << 20, 'x');
    const HttpReply reply = request("POST", u"/api/v3/invoices"_s, big, {{"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 200) << reply.error.toStdString();
    // Compares with 12 << 20, or 12582912 bytes, so a truncated body would fail even with status
    // 200.
    EXPECT_EQ(parseJson(reply.body.toStdString())["bodySize"], big.size());
    const HttpReply tooBig =
        request("POST", u"/api/v3/invoices"_s, QByteArray(32 << 20, 'x'), {{"Content-Type", "application/json"}});
    EXPECT_EQ(tooBig.status, 413) << tooBig.error.toStdString();
    EXPECT_EQ(tooBig.body, "Payload Too Large");

    // A large body to a path without a route still gets the 404.
    const QByteArray raw = "POST /nowhere HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + QByteArray::number(8 << 20) +
                           "\r\n\r\n" + QByteArray(8 << 20, 'y');
    // The body is 8 MiB, less than the 12 MiB accepted above, so size is no ground for refusal and
    // the path decides the answer.
    EXPECT_EQ(rawStatus(rawExchange(port(), raw, 2000, 20000)), 404);
    expectAlive();
}

TEST_F(Robustness, ConnectionEndsWithTheReplyWhenTheClientAsksOrSpeaksHttp10)
{
    // A client that reads its answer up to the connection's end must not wait forever.
    struct Case { const char *name; QByteArray request; bool closes; };
    // "Keep-Alive, Close" checks that the header is read as a list, regardless of case, and that
    // close wins. Without the header, HTTP/1.1 stays open and HTTP/1.0 closes.
    const std::vector<Case> cases = {
        {"HTTP/1.0", "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n", true},
        {"HTTP/1.1 close", "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: Keep-Alive, Close\r\n\r\n", true},
        {"HTTP/1.1", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", false},
        {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false;
        const QByteArray reply = rawExchange(port(), c.request, 1000, 5000, &closed);
        EXPECT_EQ(rawStatus(reply), 200);
        EXPECT_TRUE(reply.endsWith("OK")) << reply.toStdString();
        EXPECT_EQ(closed, c.closes);
        // The header must agree with what the connection does, so a client is told of the close in
        // advance.
        EXPECT_EQ(reply.contains("\r\nConnection: close\r\n"), c.closes) << reply.toStdString();
    }
}

TEST_F(Robustness, RequestLogHasMethodPathAndStatusButNoHeaderValuesOrBodies)
{
    LogCapture log;
    // The mixed-case path must both reach its route and appear in the log as the client wrote it.
    const HttpReply reply = request("POST", u"/API/V3/Invoices?x=1"_s, "secret-body-1234",
                                    {{"RequestId", "secret-header-value"}, {"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 200);
    const std::string lines = log.all();
    EXPECT_NE(lines.find("POST"), std::string::npos) << lines;
    EXPECT_NE(lines.find("/API/V3/Invoices"), std::string::npos) << lines;
    EXPECT_NE(lines.find("200"), std::string::npos) << lines;
    // The body and the RequestId value both contain "secret", so this one search covers the two.
    EXPECT_EQ(lines.find("secret"), std::string::npos) << lines;
}

} // namespace
