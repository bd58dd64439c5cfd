/*
 * Asks one time server for its clock over UDP and returns the offset and round trip. measure()
 * resolves the host, binds a socket, sends a single request stamped with local time, then reads
 * datagrams until one answers that stamp. One deadline, set before the look-up, covers both waits.
 * Failures leave as exceptions, and the request is not sent again.
 */
#include "utils/sntp_client.h"

#include "models/exceptions/app_exception.h"
#include "utils/host_lookup_waiter.h"
#include "utils/clock.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    // remainingTime() gives -1 for a deadline that never expires, which becomes a zero wait here.
    // With 5000 ms in total and 1200 ms spent on the look-up, the reply gets 3800 ms.
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

std::string describe(const NtpServer &server)
{
    return server.toString().toStdString();
}

QCoro::Task<QHostAddress> resolve(const NtpServer &server, QDeadlineTimer deadline)
{
    QHostAddress literal;
    if (literal.setAddress(server.host))
        co_return literal;
    HostLookupWaiter waiter;
    // The waiter is also the context object, so once it is destroyed Qt no longer calls the lambda
    // that refers to it.
    const int id = QHostInfo::lookupHost(server.host, &waiter,
                                         [&waiter](const QHostInfo &info) { Q_EMIT waiter.finished(info); });
    const auto info = co_await qCoro(&waiter, &HostLookupWaiter::finished, remaining(deadline));
    if (!info) {
        QHostInfo::abortHostLookup(id);
        throw TimeoutException("Host lookup of " + server.host.toStdString() + " timed out");
    }
    const QHostInfo &result = *info;
    if (result.error() != QHostInfo::NoError || result.addresses().isEmpty())
        throw SocketException("Failed host lookup: " + server.host.toStdString() + " ("
                              + result.errorString().toStdString() + ")");
    // IPv4 first: it is what the servers of the usual pools answer on everywhere.
    for (const QHostAddress &address : result.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address;
    co_return result.addresses().constFirst();
}

} // namespace

QCoro::Task<SntpMeasurement> SntpClient::measure(NtpServer server) const
{
    const QDeadlineTimer deadline(m_timeout);
    const QHostAddress address = co_await resolve(server, deadline);

    QUdpSocket socket;
    const bool isIpv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // The local address must be of the server's family; port 0 lets the system pick a free port.
    if (!socket.bind(isIpv6 ? QHostAddress(QHostAddress::AnyIPv6) : QHostAddress(QHostAddress::AnyIPv4), 0))
        throw SocketException("Cannot open UDP socket: " + socket.errorString().toStdString());

    // Taken right before sending, because whatever passes between this stamp and the send counts
    // as network delay. The same value goes out as the transmit stamp, which the server echoes as
    // originate time.
    const std::int64_t t1 = Clock::nowMicroseconds();
    const SntpPacket request = SntpPacket::request(t1);
    const Bytes requestBytes = request.encode();
    if (socket.writeDatagram(reinterpret_cast<const char *>(requestBytes.data()), qint64(requestBytes.size()), address,
                             server.port)
        != qint64(requestBytes.size()))
        throw SocketException("Cannot send to " + describe(server) + ": " + socket.errorString().toStdString());

    bool staleReplies = false;
    while (true) {
        if (!socket.hasPendingDatagrams()) {
            const auto ready = co_await qCoro(&socket, &QUdpSocket::readyRead, remaining(deadline));
            if (!ready) {
                if (staleReplies)
                    throw FormatException("Invalid SNTP reply from " + describe(server), "reply does not answer our request");
                throw TimeoutException("No SNTP reply from " + describe(server) + " within "
                                       + std::to_string(m_timeout.count()) + " ms");
            }
        }
        // Empties the queue before waiting again, since QUdpSocket does not signal readyRead for
        // new datagrams while one is left unread.
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(1024);
            const std::int64_t t4 = Clock::nowMicroseconds();
            // Datagrams from anyone but the server we asked are not answers.
            if (datagram.senderPort() != server.port || !datagram.senderAddress().isEqual(address))
                continue;
            const QByteArray data = datagram.data();
            const auto reply = SntpPacket::decode(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                                  std::size_t(data.size()));
            if (!reply)
                throw FormatException("Invalid SNTP reply from " + describe(server),
                                      "reply of " + std::to_string(data.size()) + " bytes is too short");
            // A late answer to an earlier request is not ours: keep waiting for the real one.
            if (reply->originateTime != request.transmitTime && reply->mode == SntpPacket::modeServer) {
                // Remembered so that running out of time reports a reply that did not match rather
                // than a silent server.
                staleReplies = true;
                continue;
            }
            // A datagram in another mode gets past the check above even with a foreign originate
            // stamp, and ends the exchange here.
            if (const auto problem = sntpReplyProblem(*reply, request.transmitTime))
                throw FormatException("Invalid SNTP reply from " + describe(server), *problem);
            co_return sntpMeasurement(t1, microsecondsFromNtpTimestamp(reply->receiveTime),
                                      microsecondsFromNtpTimestamp(reply->transmitTime), t4);
        }
    }
}

} // namespace korvena
