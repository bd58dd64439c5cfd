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
