/*
 * Drives one accepted TCP socket from two notifiers on the event loop. Incoming bytes stay in the
 * kernel: their arrival is announced once, the read notifier goes off, and read() turns it on
 * again. Outgoing bytes gather in m_unsent until onWritable() sends them. The state moves from
 * connected to closed, by way of closing while bytes are still queued, and each call of close() is
 * followed by disconnected().
 */
#include "server/connection_socket.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace korvena {

namespace {

// One end of the connection: the peer's (getpeername) or this side's (getsockname).
std::pair<QHostAddress, quint16> endOf(int descriptor, bool peer)
{
    // Has room for an IPv4 or an IPv6 address; the family filled in tells which layout holds the
    // port.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto *generic = reinterpret_cast<sockaddr *>(&address);
    if ((peer ? ::getpeername(descriptor, generic, &length) : ::getsockname(descriptor, generic, &length)) != 0)
        return {};
    quint16 port = 0;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return {QHostAddress(generic), port};
}

// Errors after which the same call may succeed later; callers treat the others as the end of the
// connection.
bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

ConnectionSocket::ConnectionSocket(qintptr descriptor, QObject *parent)
    : QObject(parent), m_descriptor(int(descriptor))
{
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
    // Both ends are looked up once, while the descriptor is open, so they can still be asked for
    // after the close.
    m_peer = endOf(m_descriptor, true).first;
    std::tie(m_local, m_localPort) = endOf(m_descriptor, false);
    m_readNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    // A socket with room to send counts as writable, so with nothing queued this notifier would
    // wake the loop again and again.
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &ConnectionSocket::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ConnectionSocket::onWritable);
}

ConnectionSocket::~ConnectionSocket()
{
    // close() leaves -1 here, so a descriptor number the system has since given to something else
    // is not closed by mistake.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

qint64 ConnectionSocket::bytesAvailable() const
{
    int available = 0;
    if (m_state == State::closed || ::ioctl(m_descriptor, FIONREAD, &available) != 0)
        return 0;
    return available;
}

QByteArray ConnectionSocket::read(qint64 maxSize)
{
    QByteArray bytes;
    if (m_state == State::closed || m_readFinished)
        return bytes;
    if (maxSize > 0) {
        bytes.resize(maxSize);
        const ssize_t received = ::recv(m_descriptor, bytes.data(), size_t(maxSize), MSG_DONTWAIT);
        if (received < 0 && !isTransient(errno)) {
            abort();
            return {};
        }
        // The end of the client's bytes (0) is told by the notifier, which finds it next.
        bytes.resize(std::max<ssize_t>(received, 0));
    }
    // Turned on again even when nothing was received or maxSize is 0; otherwise readyRead() would
    // not come again.
    watchReading(true);
    return bytes;
}

void ConnectionSocket::write(QByteArrayView bytes)
{
    if (m_state != State::connected || bytes.isEmpty())
        return;
    m_unsent.append(bytes);
    // Sending waits for the notifier, so bytesWritten() and disconnected() are not emitted from
    // inside write().
    m_writeNotifier->setEnabled(true);
}

void ConnectionSocket::disconnectFromHost()
{
    if (m_state == State::closed)
        return;
    if (m_unsent.isEmpty()) {
        close();
        Q_EMIT disconnected();
        return;
    }
    m_state = State::closing;
    watchReading(false);
}

void ConnectionSocket::abort()
{
    if (m_state == State::closed)
        return;
    close();
    Q_EMIT disconnected();
}

void ConnectionSocket::onReadable()
{
    if (m_state != State::connected || m_readFinished) {
        watchReading(false);
        return;
    }
    if (bytesAvailable() == 0) {
        // Readable with nothing to read: the client's end, or its connection's failure.
        char byte = 0;
        // Peeking leaves the byte in place: one that came after the count above is announced below
        // and still there for read().
        const ssize_t peeked = ::recv(m_descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked < 0 && isTransient(errno))
            return;
        if (peeked < 0) {
            abort();
            return;
        }
        if (peeked == 0) {
            // The state stays connected, so replies can still be queued and sent.
            m_readFinished = true;
            watchReading(false);
            Q_EMIT readFinished();
            return;
        }
    }
    // Told once until the reader reads: bytes it leaves for later do not wake the loop again.
    watchReading(false);
    // The notifier goes off before the signal, since a slot that calls read() turns it on again
    // and that must last.
    Q_EMIT readyRead();
}

void ConnectionSocket::onWritable()
{
    qsizetype sent = 0;
    while (sent < m_unsent.size()) {
        const ssize_t written = ::send(m_descriptor, m_unsent.constData() + sent, size_t(m_unsent.size() - sent),
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && isTransient(errno))
            break;
        if (written <= 0) {
            abort();
            return;
        }
        sent += written;
    }
    // With 100 bytes queued and room for 60, sent is 60, the last 40 stay queued and the notifier
    // stays on for them.
    m_unsent.remove(0, sent);
    if (m_unsent.isEmpty())
        m_writeNotifier->setEnabled(false);
    if (sent > 0)
        Q_EMIT bytesWritten(sent);
    // A slot of bytesWritten() may have queued more or closed the socket, so queue and state are
    // looked at afresh.
    if (m_unsent.isEmpty() && m_state == State::closing) {
        close();
        Q_EMIT disconnected();
    }
}

void ConnectionSocket::close()
{
    m_state = State::closed;
    m_unsent.clear();
    // Both notifiers stop before the descriptor is closed, so neither watches a number that may be
    // reused.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_descriptor);
    m_descriptor = -1;
}

void ConnectionSocket::watchReading(bool on)
{
    // At the end of the client's bytes a socket stays readable, so turning this on again would
    // spin the loop.
    m_readNotifier->setEnabled(on && m_state == State::connected && !m_readFinished);
}

} // namespace korvena
