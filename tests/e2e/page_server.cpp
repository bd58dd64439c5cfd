/*
 * Serves one fixed HTML page for any request path and counts the answers, driven by the Qt event
 * loop, so a blocked loop serves nothing.
 */
#include "page_server.h"

#include <QTcpSocket>

namespace korvena::test {

PageServer::PageServer(QByteArray page) : m_page(std::move(page))
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Each socket's lambda keeps its own head between calls, so a blank line split across
            // two reads is still found.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head = QByteArray()]() mutable {
                head += socket->readAll();
                // Only the head is read: the page is all there is to ask for.
                if (!head.contains("\r\n\r\n"))
                    return;
                // Without this, later bytes would match the old blank line and be answered and
                // counted again.
                head.clear();
                ++m_served;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                              "Content-Length: " + QByteArray::number(m_page.size()) + "\r\n\r\n" + m_page);
                // Closes only after the queued reply has been written.
                socket->disconnectFromHost();
            });
        }
    });
}

bool PageServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port);
}

} // namespace korvena::test
