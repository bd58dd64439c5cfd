#include "server/http_version_probe.h"

namespace korvena {

namespace {
// A request line longer than this is refused by the HTTP layer anyway.
constexpr qsizetype maxLine = 8192;
} // namespace

HttpVersionProbe::HttpVersionProbe(QTcpSocket *socket)
    : QObject(socket)
    , m_socket(socket)
{
}

void HttpVersionProbe::attach(QTcpSocket *socket)
{
    auto *probe = new HttpVersionProbe(socket);
    connect(socket, &QTcpSocket::readyRead, probe, &HttpVersionProbe::onReadyRead);
}

bool HttpVersionProbe::isHttp10(QTcpSocket *socket)
{
    const auto *probe = socket->findChild<HttpVersionProbe *>(QString(), Qt::FindDirectChildrenOnly);
    return probe && probe->m_http10;
}

void HttpVersionProbe::onReadyRead()
{
    // The HTTP layer reads all there is after this slot, so each call sees new bytes only.
    m_firstLine += m_socket->peek(maxLine - m_firstLine.size());
    const qsizetype end = m_firstLine.indexOf('\n');
    if (end < 0 && m_firstLine.size() < maxLine)
        return;
    const QByteArray line = m_firstLine.left(end < 0 ? m_firstLine.size() : end).trimmed();
    m_http10 = line.endsWith(" HTTP/1.0");
    m_firstLine.clear();
    disconnect(m_socket, &QTcpSocket::readyRead, this, &HttpVersionProbe::onReadyRead);
}

} // namespace korvena
