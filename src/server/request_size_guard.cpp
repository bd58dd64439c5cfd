#include "server/request_size_guard.h"

#include "server/http_version_probe.h"

#include "utils/logger.h"

#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
constexpr QByteArrayView tooLarge = "HTTP/1.1 413 Payload Too Large\r\n"
                                    "Content-Type: text/plain\r\n"
                                    "Content-Length: 17\r\n"
                                    "Connection: close\r\n"
                                    "\r\n"
                                    "Payload Too Large";
// How long a refused client may go on sending before the connection is cut.
constexpr std::chrono::seconds lingerTime{5};
} // namespace

RequestSizeGuard::RequestSizeGuard(QTcpSocket *socket, qint64 limit)
    : QObject(socket)
    , m_socket(socket)
    , m_limit(limit)
{
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, m_socket, &QTcpSocket::abort);
}

void RequestSizeGuard::attach(QTcpSocket *socket, qint64 limit)
{
    auto *guard = new RequestSizeGuard(socket, limit);
    connect(socket, &QTcpSocket::readyRead, guard, &RequestSizeGuard::onReadyRead);
}

void RequestSizeGuard::requestComplete(QTcpSocket *socket)
{
    if (auto *guard = socket->findChild<RequestSizeGuard *>(QString(), Qt::FindDirectChildrenOnly))
        guard->m_pending = 0;
}

void RequestSizeGuard::onReadyRead()
{
    if (m_refused) {
        // Read here, ahead of the HTTP layer, so it never sees these bytes.
        m_socket->readAll();
        return;
    }
    // The HTTP layer reads all there is after this slot, so each call sees new bytes only.
    m_pending += m_socket->bytesAvailable();
    if (m_pending > m_limit)
        refuse();
}

void RequestSizeGuard::refuse()
{
    m_refused = true;
    Logger::log(Logger::Level::warning,
                u"Request larger than %1 bytes refused with 413; connection closed"_s.arg(m_limit));
    m_socket->readAll();
    m_socket->write(tooLarge.data(), tooLarge.size());
    connect(m_socket, &QTcpSocket::bytesWritten, this, &RequestSizeGuard::finishWhenWritten);
    m_giveUp.start(lingerTime);
}

void RequestSizeGuard::finishWhenWritten()
{
    if (m_socket->bytesToWrite() > 0)
        return;
    // Half-close: the client reads the answer and ends; closing outright while it still sends
    // would reset the connection and could drop the answer before the client reads it.
    ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
}

GuardedTcpServer::GuardedTcpServer(qint64 limit, QObject *parent)
    : QTcpServer(parent)
    , m_limit(limit)
{
}

void GuardedTcpServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    RequestSizeGuard::attach(socket, m_limit);
    HttpVersionProbe::attach(socket);
    addPendingConnection(socket);
}

} // namespace korvena
