#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace korvena {

// Bounds what one client can make the server hold. The HTTP layer buffers a request's body whole
// before any handler runs, so without a bound a client could grow the process until it dies. A
// connection that sends more than maxRequestBytes since its last complete request is answered 413
// and closed; the HTTP layer sees none of the rest. Counting whole reads keeps it free of any
// HTTP parsing of its own: the bound holds to within one read.
class RequestSizeGuard : public QObject
{
    Q_OBJECT

public:
    // Far above any invoice (a few hundred items come to some tens of KiB).
    static constexpr qint64 maxRequestBytes = qint64(16) << 20;

    // Watches the socket; must run before the HTTP layer connects its own readyRead handler.
    static void attach(QTcpSocket *socket, qint64 limit = maxRequestBytes);
    // A whole request reached the handlers: counting starts again for the next one.
    static void requestComplete(QTcpSocket *socket);

private:
    RequestSizeGuard(QTcpSocket *socket, qint64 limit);
    void onReadyRead();
    void refuse();
    void finishWhenWritten();

    QTcpSocket *m_socket;
    qint64 m_limit;
    qint64 m_pending = 0;
    bool m_refused = false;
    QTimer m_giveUp;
};

// The listening socket of the local API: every accepted connection gets its guard and version
// probe before the HTTP layer sees it.
class GuardedTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit GuardedTcpServer(qint64 limit = RequestSizeGuard::maxRequestBytes, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    qint64 m_limit;
};

} // namespace korvena
