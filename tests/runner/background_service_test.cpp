#include "data/app_state_manager.h"
#include "server/background_service.h"
#include "server/sdc_server.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/log_capture.h"
#include "support/temporary_home.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

// The process-wide server of this test program listens on a port of the test's choosing.
class BackgroundServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Held by the test from here until the server takes it.
        other = std::make_unique<QTcpServer>();
        other->listen(QHostAddress::LocalHost, 0);
        port = other->serverPort();
        qputenv("KORVENA_PORT", QByteArray::number(port));
    }
    static void TearDownTestSuite() { other.reset(); }
    void SetUp() override { setupServiceLocator(); }
    void TearDown() override { test::awaitTask(resetServiceLocator()); }

    static bool serverFlag() { return AppStateManager::instance().state().isServerRunning; }
    // The keyed state update is published after its debounce.
    static void settle() { test::processEventsUntil([] { return !AppStateManager::instance().hasPendingState(); }); }

    static inline quint16 port = 0;
    static inline std::unique_ptr<QTcpServer> other;
    test::TemporaryHome home;
};

TEST_F(BackgroundServiceTest, BusyPortThenStartThenFindsItRunning)
{
    ASSERT_NE(port, 0);
    ASSERT_EQ(BackgroundService::apiPort(), port);

    {
        // Another program holds the port and answers "/" with something other than 200.
        ASSERT_TRUE(other->isListening());
        QObject::connect(other.get(), &QTcpServer::newConnection, other.get(), [] {
            QTcpSocket *socket = other->nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 500 Nope\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
        EXPECT_FALSE(test::awaitTask(isServerRunning(port)));
        EXPECT_FALSE(test::awaitTask(isPortAvailable(port)));
        test::LogCapture log;
        test::awaitTask(BackgroundService::run());
        settle();
        EXPECT_EQ(SdcServer::instance().server(), nullptr) << "nothing started on a busy port";
        EXPECT_FALSE(serverFlag());
        EXPECT_TRUE(log.contains(u"port %1 is not available"_s.arg(port).toStdString()));
        // It leaves the port now, and the next run takes it.
        other.reset();
    }

    // The port is free now: the next run starts the server and records it in the state.
    EXPECT_FALSE(test::awaitTask(isServerRunning(port))) << "a refused connection is no server";
    EXPECT_TRUE(test::awaitTask(isPortAvailable(port)));
    test::awaitTask(BackgroundService::run());
    settle();
    ASSERT_NE(SdcServer::instance().server(), nullptr);
    EXPECT_EQ(SdcServer::instance().port(), port);
    EXPECT_TRUE(serverFlag());
    EXPECT_TRUE(test::awaitTask(isServerRunning(port)));
    EXPECT_FALSE(test::awaitTask(isPortAvailable(port)));

    // A later run (a card insertion) finds it answering and changes nothing.
    ApiHttpServer *const running = SdcServer::instance().server();
    test::LogCapture log;
    test::awaitTask(BackgroundService::run());
    EXPECT_EQ(SdcServer::instance().server(), running);
    EXPECT_TRUE(log.contains("already answers"));
    const test::HttpReply reply = test::httpRequest(port, "GET", u"/"_s);
    EXPECT_EQ(reply.body, "OK");

    // A full state reset clears the flag while our server keeps answering: the next run puts it back.
    AppStateManager::instance().completeReset();
    ASSERT_FALSE(serverFlag());
    test::awaitTask(BackgroundService::run());
    settle();
    EXPECT_TRUE(serverFlag()) << "the Home tab would say \"Not Running\" while the server answers";
    EXPECT_EQ(SdcServer::instance().server(), running);
}

} // namespace
} // namespace korvena
