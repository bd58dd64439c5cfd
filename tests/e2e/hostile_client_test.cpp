// The real korvena program with the virtual card, against clients a point of sale would never
// be: endless dates, bodies it never sends, idle connections by the thousand, pipelined and
// Upgrade requests, methods in lower case. Signing must go on through all of it.
#include "virtual_card_fixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

QByteArray rawInvoice(const QByteArray &method, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return method + " /api/v3/invoices HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The peak resident size of a process, from /proc.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

void setSoftDescriptorLimit(rlim_t soft)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min(soft, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class HostileClientTest : public VirtualCardFixture
{
protected:
    static void SetUpTestSuite()
    {
        // korvena starts with the common soft limit of 1 024 descriptors; the test itself needs more.
        setSoftDescriptorLimit(1024);
        VirtualCardFixture::SetUpTestSuite();
        setSoftDescriptorLimit(RLIM_INFINITY);
        if (!failure.empty())
            return;
        waitForStatus();
        const HttpReply pin = request("POST", u"/api/v3/pin"_s, R"({"pin":"1234"})");
        if (pin.status != 200)
            failure = "PIN not accepted: " + pin.body.toStdString() + logTail();
    }

    static qsizetype storedInvoices() { return filesIn(cardFolder + u"/response"_s).size(); }
    static bool isSigned(const QByteArray &body) { return parsed(body).contains("invoiceNumber"); }
};

TEST_F(HostileClientTest, EndlessDateFractionIsJudgedByTheRuleAndTheServerGoesOn)
{
    QByteArray body = saleBody;
    body.insert(1, R"("dateAndTimeOfIssue":"2024-01-01T00:00:00.)" + QByteArray(60000, '1') + R"(",)");
    const HttpReply reply = postInvoice(body);
    EXPECT_EQ(reply.status, 200) << reply.body.left(300).toStdString() << logTail();
    EXPECT_TRUE(isSigned(reply.body));

    QByteArray broken = saleBody;
    broken.insert(1, R"("dateAndTimeOfIssue":"2024-01-01T00:00:00.)" + QByteArray(60000, '1') + R"(x",)");
    const HttpReply refused = postInvoice(broken);
    EXPECT_EQ(refused.status, 422) << refused.body.left(300).toStdString();
    EXPECT_TRUE(refused.body.contains("dateAndTimeOfIssue")) << refused.body.left(300).toStdString();

    // Nesting a million levels deep, in a field nobody reads and in one that is read.
    const QByteArray deep = QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']');
    for (const QByteArray &nested : {QByteArray(saleBody).insert(1, R"("x":)" + deep + ","),
                                     QByteArray(saleBody).replace(R"("cashier":"Ana")", R"("cashier":)" + deep)}) {
        const HttpReply reply = postInvoice(nested);
        EXPECT_NE(reply.status, 0) << reply.error.toStdString() << logTail();
    }

    ASSERT_TRUE(korvena->isRunning()) << logTail();
    EXPECT_EQ(request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, PipelinedInvoiceAndAttentionAreAnsweredInOrder)
{
    const auto replies = rawReplies(rawExchange(
        korvena->port(), rawInvoice("POST", saleBody) + "GET /api/v3/attention HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5000,
        30000));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].first, 200);
    EXPECT_TRUE(isSigned(replies[0].second)) << replies[0].second.toStdString();
    EXPECT_EQ(replies[1].first, 200);
    EXPECT_TRUE(replies[1].second.isEmpty());
}

TEST_F(HostileClientTest, UpgradeRequestsAreServedAndSignedInvoicesAnswered200)
{
    const QByteArray upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\n";
    const qsizetype before = storedInvoices();
    const auto replies = rawReplies(rawExchange(
        korvena->port(),
        rawInvoice("POST", saleBody, upgrade) + "GET /api/v3/status HTTP/1.1\r\nHost: x\r\n" + upgrade +
            "Connection: close\r\n\r\n",
        5000, 30000));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].first, 200);
    EXPECT_TRUE(isSigned(replies[0].second)) << replies[0].second.toStdString();
    EXPECT_EQ(replies[1].first, 200);
    EXPECT_TRUE(processEventsUntil([&] { return storedInvoices() == before + 1; }, cardTimeout));
}

TEST_F(HostileClientTest, LowerCaseMethodsReachTheirRoutes)
{
    const auto status = rawReplies(rawExchange(korvena->port(), "get /api/v3/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, 200);
    EXPECT_TRUE(parsed(status[0].second).contains("uid"));
    const auto invoice = rawReplies(rawExchange(korvena->port(), rawInvoice("post", saleBody, "Connection: close\r\n"), 5000, 30000));
    ASSERT_EQ(invoice.size(), 1u);
    EXPECT_EQ(invoice[0].first, 200);
    EXPECT_TRUE(isSigned(invoice[0].second)) << invoice[0].second.toStdString();
}

TEST_F(HostileClientTest, AHugeDeclaredBodyIsRefusedAndNotHeld)
{
    const qint64 peakBefore = peakResidentKiB(korvena->processId());
    ASSERT_GT(peakBefore, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, korvena->port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST /api/v3/invoices HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "Content-Length: 900000000\r\n\r\n");
    // The client goes on sending as fast as it can (a quarter of what it announced) or until it is cut off.
    const QByteArray piece(1 << 20, 'x');
    QByteArray received;
    qint64 sent = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    while (client.state() == QAbstractSocket::ConnectedState && elapsed.elapsed() < 8000 && sent < (qint64(256) << 20)) {
        client.write(piece);
        client.waitForBytesWritten(1000);
        sent += piece.size();
        received += client.readAll();
    }
    received += client.readAll();
    EXPECT_EQ(rawStatus(received), 413) << received.left(200).toStdString();
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer keeps freed memory in quarantine, so its peak says nothing there.)
    const qint64 peakAfter = peakResidentKiB(korvena->processId());
    EXPECT_LT(peakAfter - peakBefore, 8 * 1024) << "sent " << sent << " bytes; peak " << peakBefore << " -> "
                                                  << peakAfter << " KiB";
#endif
    EXPECT_EQ(request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, ThousandIdleConnectionsStarveNeitherThePointOfSaleNorTheCard)
{
    // From another loopback address, as from another machine of the LAN.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(korvena->port());
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0) << "connection " << i;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server), 0) << "connection " << i;
        (void)::send(fd, "GET / HTTP/1.1\r\nHost:", 21, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    const qsizetype before = storedInvoices();
    const HttpReply root = request("GET", u"/"_s);
    EXPECT_EQ(root.status, 200) << root.error.toStdString();
    const HttpReply reply = postInvoice(saleBody);
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << reply.error.toStdString() << logTail();
    EXPECT_TRUE(isSigned(reply.body));
    EXPECT_EQ(request("GET", u"/api/v3/status"_s).status, 200);
    EXPECT_TRUE(processEventsUntil([&] { return storedInvoices() == before + 1; }, cardTimeout));

    // Most of them were refused at once: an answer or the end of the connection is there to read.
    int refused = 0;
    for (const int fd : idle) {
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        refused += got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        ::close(fd);
    }
    EXPECT_GE(refused, 900);
    EXPECT_FALSE(korvena->diagnostics().contains(u"SCardEstablishContext failed"_s)) << logTail();
}

} // namespace
} // namespace korvena::test
