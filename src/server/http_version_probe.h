#pragma once

#include <QObject>
#include <QTcpSocket>

namespace korvena {

// Tells whether a connection opened with an HTTP/1.0 request line. The HTTP layer does not say
// which version a request used, and an HTTP/1.0 client without keep-alive reads its answer up to
// the connection's end: it would wait forever on a connection left open.
class HttpVersionProbe : public QObject
{
    Q_OBJECT

public:
    // Must run before the HTTP layer reads the socket.
    static void attach(QTcpSocket *socket);
    [[nodiscard]] static bool isHttp10(QTcpSocket *socket);

private:
    explicit HttpVersionProbe(QTcpSocket *socket);
    void onReadyRead();

    QTcpSocket *m_socket;
    QByteArray m_firstLine;
    bool m_http10 = false;
};

} // namespace korvena
