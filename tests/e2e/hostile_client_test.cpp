// The real korvena program with the virtual card, against clients a point of sale would never
// be: endless dates, bodies it never sends, idle connections by the thousand, pipelined and
// Upgrade requests, methods in lower case. Signing must go on through all of it.
#include "virtual_card_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

QByteArray rawInvoice(const QByteArray &method, const QByteArray &body, const QByteArray &extraHeaders = {})
{
    return method + " /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A size in KiB from a process's /proc status: "VmHWM:" the peak resident size, "VmRSS:" the
// resident size now.
qint64 statusKiB(qint64 pid, QByteArrayView field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

qint64 peakResidentKiB(qint64 pid)
{
    return statusKiB(pid, "VmHWM:");
}

qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(u"/proc/%1/fd"_s.arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// Hosts of the LAN that hold connections open: each from its own loopback address (127.0.0.2
// and up), half of them idle, half with half a request line sent. A connection the server ends
// is opened again a second later, for as long as the flood lasts, as a client that retries.
class LanFlood
{
public:
    LanFlood(quint16 port, int hosts, int perHost) : m_port(port)
    {
        for (int host = 0; host < hosts; ++host) {
            for (int i = 0; i < perHost; ++i)
                m_slots.push_back({-1, host, i % 2 == 1});
        }
        m_thread = std::thread([this] { run(); });
    }
    ~LanFlood()
    {
        m_stop = true;
        m_thread.join();
        for (const Slot &slot : m_slots) {
            if (slot.fd >= 0)
                ::close(slot.fd);
        }
    }
    // Connections open now, connections made and those the server has ended so far.
    [[nodiscard]] int open() const { return m_open; }
    [[nodiscard]] int made() const { return m_made; }
    [[nodiscard]] int ended() const { return m_ended; }
    [[nodiscard]] int size() const { return int(m_slots.size()); }
    [[nodiscard]] QString failure() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    struct Slot
    {
        int fd;
        int host;
        bool halfSent;
        bool connected = false;
        qint64 retryAt = 0;
    };

    void connectSlot(Slot &slot)
    {
        slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (slot.fd < 0) {
            fail(u"socket: %1"_s.arg(errno));
            return;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + quint32(slot.host));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        slot.connected = false;
        if (::bind(slot.fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            (::connect(slot.fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
            fail(u"connect: %1"_s.arg(errno));
            ::close(slot.fd);
            slot.fd = -1;
        }
    }

    void fail(const QString &text)
    {
        std::lock_guard lock(m_mutex);
        if (m_failure.isEmpty())
            m_failure = text;
    }

    void run()
    {
        for (Slot &slot : m_slots)
            connectSlot(slot);
        std::vector<pollfd> polled(m_slots.size());
        QElapsedTimer limit;
        limit.start();
        // Bounded, whatever the test does.
        while (!m_stop && limit.elapsed() < 180000) {
            for (std::size_t i = 0; i < m_slots.size(); ++i) {
                const Slot &slot = m_slots[i];
                // (poll passes over negative descriptors.)
                polled[i] = {slot.fd, short(slot.connected ? POLLIN : POLLOUT), 0};
            }
            ::poll(polled.data(), polled.size(), 20);
            int open = 0;
            for (std::size_t i = 0; i < m_slots.size(); ++i) {
                Slot &slot = m_slots[i];
                if (slot.fd < 0) {
                    if (limit.elapsed() >= slot.retryAt)
                        connectSlot(slot);
                    continue;
                }
                const short events = polled[i].revents;
                if (!slot.connected && (events & POLLOUT) && !(events & (POLLERR | POLLHUP))) {
                    slot.connected = true;
                    ++m_made;
                    if (slot.halfSent)
                        (void)::send(slot.fd, "GET /api/v3/sta", 15, MSG_NOSIGNAL);
                } else if (events & (POLLIN | POLLERR | POLLHUP)) {
                    // An answer (a refusal) or the end: either way the server let it go.
                    char buffer[512];
                    if (::recv(slot.fd, buffer, sizeof buffer, 0) <= 0 || (events & (POLLERR | POLLHUP))) {
                        ::close(slot.fd);
                        slot.fd = -1;
                        slot.retryAt = limit.elapsed() + 1000;
                        ++m_ended;
                        continue;
                    }
                }
                open += slot.connected;
            }
            m_open = open;
        }
    }

    quint16 m_port;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_open = 0;
    std::atomic<int> m_ended = 0;
    std::atomic<int> m_made = 0;
    mutable std::mutex m_mutex;
    QString m_failure;
    std::thread m_thread;
};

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
        rig->expectStatus();
        const HttpReply pin = rig->enterPin();
        if (pin.status != 200)
            failure = "PIN not accepted: " + pin.body.toStdString() + rig->logTail();
    }

    static qsizetype storedInvoices() { return filesIn(rig->cardFolder() + u"/response"_s).size(); }

    // The till's invoices during a flood: each answered 200 within the time a cashier waits.
    static void tillIsServedThroughout(const LanFlood &flood, const qint64 residentBefore)
    {
        const qsizetype before = storedInvoices();
        qsizetype mostDescriptors = 0;
        qint64 mostResident = 0;
        for (int i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            QElapsedTimer elapsed;
            elapsed.start();
            const HttpReply reply = rig->postInvoice(saleBody);
            const qint64 took = elapsed.elapsed();
            EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << reply.error.toStdString() << rig->logTail();
            EXPECT_TRUE(isSigned(reply.body));
            EXPECT_LT(took, 2000) << "ms for the invoice";
            mostDescriptors = std::max(mostDescriptors, openDescriptors(rig->korvena().processId()));
            mostResident = std::max(mostResident, residentKiB(rig->korvena().processId()));
        }
        EXPECT_TRUE(processEventsUntil([&] { return storedInvoices() == before + 20; }, cardTimeout));
        EXPECT_TRUE(flood.failure().isEmpty()) << flood.failure().toStdString();
        // Its connections, those refused and not yet gone, and the program's own.
        EXPECT_LT(mostDescriptors, 700) << "descriptors of korvena";
#ifndef __SANITIZE_ADDRESS__
        EXPECT_LT(mostResident - residentBefore, 64 * 1024) << "KiB more than before: " << residentBefore << " -> "
                                                            << mostResident;
#else
        (void)residentBefore;
        (void)mostResident;
#endif
        RecordProperty("most_descriptors", int(mostDescriptors));
        RecordProperty("resident_growth_kib", int(mostResident - residentBefore));
 std::cout << "flood: " << flood.open() << " open, " << flood.made() << " made, " << flood.ended() << " ended by korvena; at most " << mostDescriptors
                  << " descriptors, resident " << residentBefore << " -> " << mostResident << " KiB\n";
    }
    static bool isSigned(const QByteArray &body) { return parsed(body).contains("invoiceNumber"); }
};

TEST_F(HostileClientTest, EndlessDateFractionIsJudgedByTheRuleAndTheServerGoesOn)
{
    QByteArray body = saleBody;
    body.insert(1, R"("dateAndTimeOfIssue":"2024-01-01T00:00:00.)" + QByteArray(60000, '1') + R"(",)");
    const HttpReply reply = rig->postInvoice(body);
    EXPECT_EQ(reply.status, 200) << reply.body.left(300).toStdString() << rig->logTail();
    EXPECT_TRUE(isSigned(reply.body));

    QByteArray broken = saleBody;
    broken.insert(1, R"("dateAndTimeOfIssue":"2024-01-01T00:00:00.)" + QByteArray(60000, '1') + R"(x",)");
    const HttpReply refused = rig->postInvoice(broken);
    EXPECT_EQ(refused.status, 422) << refused.body.left(300).toStdString();
    EXPECT_TRUE(refused.body.contains("dateAndTimeOfIssue")) << refused.body.left(300).toStdString();

    // Nesting a million levels deep, in a field nobody reads and in one that is read.
    const QByteArray deep = QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']');
    for (const QByteArray &nested : {QByteArray(saleBody).insert(1, R"("x":)" + deep + ","),
                                     QByteArray(saleBody).replace(R"("cashier":"Ana")", R"("cashier":)" + deep)}) {
        const HttpReply reply = rig->postInvoice(nested);
        EXPECT_NE(reply.status, 0) << reply.error.toStdString() << rig->logTail();
    }

    ASSERT_TRUE(rig->korvena().isRunning()) << rig->logTail();
    EXPECT_EQ(rig->request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, PipelinedInvoiceAndAttentionAreAnsweredInOrder)
{
    const auto replies = rawReplies(rawExchange(
        rig->port(), rawInvoice("POST", saleBody) + "GET /api/v3/attention HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 5000,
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
        rig->port(),
        rawInvoice("POST", saleBody, upgrade) + "GET /api/v3/status HTTP/1.1\r\nHost: localhost\r\n" + upgrade +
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
    const auto status = rawReplies(rawExchange(rig->port(), "get /api/v3/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].first, 200);
    EXPECT_TRUE(parsed(status[0].second).contains("uid"));
    const auto invoice = rawReplies(rawExchange(rig->port(), rawInvoice("post", saleBody, "Connection: close\r\n"), 5000, 30000));
    ASSERT_EQ(invoice.size(), 1u);
    EXPECT_EQ(invoice[0].first, 200);
    EXPECT_TRUE(isSigned(invoice[0].second)) << invoice[0].second.toStdString();
}

TEST_F(HostileClientTest, AHugeDeclaredBodyIsRefusedAndNotHeld)
{
    const qint64 peakBefore = peakResidentKiB(rig->korvena().processId());
    ASSERT_GT(peakBefore, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, rig->port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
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
    const qint64 peakAfter = peakResidentKiB(rig->korvena().processId());
    EXPECT_LT(peakAfter - peakBefore, 8 * 1024) << "sent " << sent << " bytes; peak " << peakBefore << " -> "
                                                  << peakAfter << " KiB";
#endif
    EXPECT_EQ(rig->request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, TheTillIsServedThroughAFloodOfHeldConnectionsFromTheLan)
{
    rig->expectStatus();
    const qint64 residentBefore = residentKiB(rig->korvena().processId());
    {
        // 20 hosts with 50 each: every one under the per-address limit, together far past the total.
        LanFlood flood(rig->port(), 20, 50);
        ASSERT_TRUE(processEventsUntil(
            [&] { return (flood.made() >= flood.size() && flood.ended() > 0) || !flood.failure().isEmpty(); },
            std::chrono::seconds(60)))
            << flood.failure().toStdString() << " made " << flood.made() << ", ended " << flood.ended();
        tillIsServedThroughout(flood, residentBefore);
    }
    {
        // One host alone: the per-address limit refuses it, and it comes straight back.
        LanFlood flood(rig->port(), 1, 1000);
        ASSERT_TRUE(processEventsUntil([&] { return flood.ended() > 900 || !flood.failure().isEmpty(); },
                                       std::chrono::seconds(60)))
            << flood.failure().toStdString();
        tillIsServedThroughout(flood, residentBefore);
    }
    EXPECT_EQ(rig->request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, ThousandIdleConnectionsStarveNeitherThePointOfSaleNorTheCard)
{
    // From another loopback address, as from another machine of the LAN.
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(rig->port());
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
    const HttpReply root = rig->request("GET", u"/"_s);
    EXPECT_EQ(root.status, 200) << root.error.toStdString();
    const HttpReply reply = rig->postInvoice(saleBody);
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << reply.error.toStdString() << rig->logTail();
    EXPECT_TRUE(isSigned(reply.body));
    EXPECT_EQ(rig->request("GET", u"/api/v3/status"_s).status, 200);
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
    EXPECT_FALSE(rig->korvena().diagnostics().contains(u"SCardEstablishContext failed"_s)) << rig->logTail();
}

// A socket from a LAN host (127.0.0.x) to the program, non-blocking.
int lanSocket(quint16 port, const char *from, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The server has ended the connection (a reset, or its end), whatever waits unread.
bool isClosedByPeer(int fd)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_ESTABLISHED;
}

TEST_F(HostileClientTest, APipeliningClientThatNeverReadsIsHeldToABoundAndThenClosed)
{
    const qint64 residentBefore = residentKiB(rig->korvena().processId());
    const int fd = lanSocket(rig->port(), "127.0.0.2", 4096);
    ASSERT_GE(fd, 0);
    QByteArray requests;
    for (int i = 0; i < 20000; ++i)
        requests += "GET /docs/openapi.yaml HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // It sends as long as the program takes its requests, and never reads a byte.
    qsizetype sent = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 mostResident = residentBefore;
    while (sent < requests.size() && elapsed.elapsed() < 60000 && !isClosedByPeer(fd)) {
        const ssize_t wrote = ::send(fd, requests.constData() + sent, std::size_t(requests.size() - sent), MSG_NOSIGNAL);
        if (wrote > 0)
            sent += wrote;
        else
            processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
        mostResident = std::max(mostResident, residentKiB(rig->korvena().processId()));
    }
    // A till is served meanwhile.
    const HttpReply reply = rig->postInvoice(saleBody);
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << reply.error.toStdString() << rig->logTail();
    // Its unread replies do not drain: the program ends the connection.
    EXPECT_TRUE(processEventsUntil([&] {
        mostResident = std::max(mostResident, residentKiB(rig->korvena().processId()));
        return isClosedByPeer(fd);
    }, std::chrono::seconds(60)));
    ::close(fd);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(mostResident - residentBefore, 48 * 1024) << "KiB more than before: " << residentBefore << " -> "
                                                        << mostResident << " with " << sent << " bytes of requests sent";
#endif
    EXPECT_EQ(rig->request("GET", u"/"_s).body, "OK");
}

TEST_F(HostileClientTest, BodiesSentAByteASecondAreClosedBesideATill)
{
    // Fifty LAN hosts announce a body of 4 000 bytes and send one byte of it a second.
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i);
        const int fd = lanSocket(rig->port(), from.c_str());
        ASSERT_GE(fd, 0) << from;
        const QByteArray head = "POST /api/v3/invoices HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                "Content-Length: 4000\r\n\r\n{";
        ASSERT_EQ(::send(fd, head.constData(), std::size_t(head.size()), MSG_NOSIGNAL), head.size());
        slow.push_back(fd);
    }
    QElapsedTimer elapsed;
    elapsed.start();
    int invoices = 0;
    const auto allClosed = [&] {
        return std::all_of(slow.begin(), slow.end(), [](int fd) { return isClosedByPeer(fd); });
    };
    while (!allClosed() && elapsed.elapsed() < 90000) {
        for (const int fd : slow)
            (void)::send(fd, " ", 1, MSG_NOSIGNAL);
        const HttpReply reply = rig->postInvoice(saleBody);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << reply.error.toStdString();
        ++invoices;
        processEventsUntil([] { return false; }, std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(allClosed()) << "after " << elapsed.elapsed() << " ms";
    // The body's time is that of a head and what its bytes earn at the minimum rate: seconds.
    EXPECT_LT(elapsed.elapsed(), 60000);
    EXPECT_GT(invoices, 0);
    for (const int fd : slow)
        ::close(fd);
}

} // namespace
} // namespace korvena::test
