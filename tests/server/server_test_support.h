#pragma once

#include "server/api_routes.h"
#include "server/sdc_server.h"
#include "support/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace korvena::test {

// Runs a task on the event loop until it completes; a task that hangs ends the test binary
// rather than leaving a suspended coroutine pointing at this frame.
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 15000)
{
    QEventLoop loop;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper();
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) {
        std::fprintf(stderr, "runTask: timed out after %d ms\n", timeoutMs);
        std::abort();
    }
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

void runTask(QCoro::Task<> task, int timeoutMs = 15000);

// Lets the event loop run for a while (for work that has no completion to wait on).
void spinFor(int ms);

// Runs the event loop until `done` holds, looking every 10 ms; false on time-out.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// A keep-alive client on a blocking socket of its own, so that it sends while the event loop is held.
class TillSocket
{
public:
    explicit TillSocket(quint16 port);
    ~TillSocket();
    TillSocket(const TillSocket &) = delete;
    TillSocket &operator=(const TillSocket &) = delete;

    // Sends, and returns once the server's side has taken every byte into its socket buffer.
    bool send(const QByteArray &bytes);
    // Shuts the sending side, as a client that has sent all it will.
    void shutdownSending();
    // What has come, read without blocking; records an orderly end or a reset.
    const QByteArray &received();
    [[nodiscard]] bool ended() const { return m_ended; }
    [[nodiscard]] bool reset() const { return m_reset; }
    // Reads what has come and tells whether the server ended the connection, in order or not.
    bool closed();

private:
    int m_fd;
    QByteArray m_received;
    bool m_ended = false;
    bool m_reset = false;
};

// Handlers that answer {"handler": name, "params": {...}, "query": ..., "bodySize": n}.
ApiHandlers echoHandlers();

// A server on a free loopback port with the echo handlers (or others given).
class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    virtual ApiHandlers handlers() { return echoHandlers(); }
    // The names the server answers to besides the machine's own.
    virtual QStringList listedHosts() { return {}; }
    [[nodiscard]] quint16 port() const { return m_server->port(); }
    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return httpRequest(port(), method, path, body, headers);
    }
    // The server still answers its liveness route.
    void expectAlive();

    std::unique_ptr<SdcServer> m_server;
};

} // namespace korvena::test
