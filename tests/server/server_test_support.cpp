/*
 * Runs a real server inside the test's own event loop and talks to it over loopback. The fixture
 * starts it on a free port before each test, with handlers that echo what routing handed them, and
 * stops it afterwards. Coroutines are driven to completion by running the loop, and the spin
 * helpers keep it turning where there is no task to wait for. The raw socket works with plain
 * system calls instead, so it can queue bytes while the loop, and with it the server, stands
 * still.
 */
#include "server_test_support.h"

#include "support/local_socket.h"
#include "utils/json_writer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace Qt::StringLiterals;

namespace korvena::test {

// The template keeps its result in an optional, which cannot hold void, so the task is wrapped in
// one that returns true. The inner task is passed as a parameter, not captured, so it lives in the
// coroutine's own frame. Its exceptions pass through the co_await to the caller.
void runTask(QCoro::Task<> task, int timeoutMs)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    (void)runTask(wrapped(std::move(task)), timeoutMs);
}

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    // Counts nominal steps of 10 ms, not measured time, so slow work on the loop stretches the
    // real limit.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (done())
            return true;
        spinFor(10);
    }
    // One last look, since the condition may have come true during the final spin. With a limit of
    // zero this is the only look.
    return done();
}

TillSocket::TillSocket(quint16 port) : m_fd(connectToLoopback(port, 5000))
{
}

TillSocket::~TillSocket()
{
    ::close(m_fd);
}

bool TillSocket::send(const QByteArray &bytes)
{
    // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE would
    // end the test binary. A partial write counts as failure too.
    if (::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        return false;
    // Polls the count of bytes the peer's kernel has not yet acknowledged, for about 5 seconds
    // (500 rounds of 10 ms). The sleep does not run the event loop, so the server handles nothing
    // meanwhile.
    for (int round = 0; round < 500; ++round) {
        int unacknowledged = 0;
        if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0)
            return false;
        if (unacknowledged == 0)
            return true;
        ::usleep(10'000);
    }
    return false;
}

void TillSocket::shutdownSending()
{
    ::shutdown(m_fd, SHUT_WR);
}

const QByteArray &TillSocket::received()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_received.append(buffer, n);
            continue;
        }
        // Zero means the peer closed in order. Other errors, such as nothing waiting at the
        // moment, leave both flags alone and return what has gathered so far.
        if (n == 0)
            m_ended = true;
        else if (errno == ECONNRESET)
            m_reset = true;
        return m_received;
    }
}

bool TillSocket::closed()
{
    // The flags change only while reading, so the socket has to be drained before they are looked
    // at.
    received();
    return m_ended || m_reset;
}

namespace {
// The handler keeps the pointer, not a copy of the text, so the name must outlive it; the callers
// pass string literals.
RouteHandler echo(const char *name)
{
    return [name](ApiRequest request) -> QCoro::Task<ApiResponse> {
        Json params = Json::object();
        for (auto it = request.params.cbegin(); it != request.params.cend(); ++it)
            params[it.key().toStdString()] = it.value().toStdString();
        const Json body{{"handler", name},
                        {"params", params},
                        {"path", request.path().toStdString()},
                        {"query", request.url.query(QUrl::FullyEncoded).toStdString()},
                        {"bodySize", request.body.size()}};
        co_return ApiResponse{200, {{"Content-Type", "application/json"}}, QByteArray::fromStdString(writeJson(body))};
    };
}
} // namespace

ApiHandlers echoHandlers()
{
    ApiHandlers handlers;
    handlers.createInvoice = echo("createInvoice");
    handlers.getLastInvoice = echo("getLastInvoice");
    handlers.getInvoiceByRefNumber = echo("getInvoiceByRefNumber");
    handlers.verifyPin = echo("verifyPin");
    handlers.getStatus = echo("getStatus");
    handlers.getAttention = echo("getAttention");
    handlers.getEnvironmentParameters = echo("getEnvironmentParameters");
    return handlers;
}

void ServerFixture::SetUp()
{
    m_server = std::make_unique<SdcServer>(u"0"_s, handlers(), HttpServerLimits{}, listedHosts());
    runTask(m_server->start());
    ASSERT_NE(m_server->port(), 0);
}

void ServerFixture::TearDown()
{
    // The pointer is still null if setting up failed before the server was built. Otherwise the
    // server is stopped before it is destroyed.
    if (m_server)
        runTask(m_server->stop());
    m_server.reset();
}

void ServerFixture::expectAlive()
{
    const HttpReply reply = request("GET", u"/"_s);
    EXPECT_EQ(reply.status, 200) << reply.error.toStdString();
    EXPECT_EQ(reply.body, "OK");
}

} // namespace korvena::test
