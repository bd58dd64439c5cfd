#pragma once

#include "server/request_guard.h"
#include "server/router.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <memory>

namespace korvena {

class ConnectionSocket;
class HttpConnection;

// What the local API lets its clients make it hold. A point of sale sends one invoice of some
// tens of KiB at a time; everything here is far above that and far below what would starve the
// card path of memory or descriptors.
struct HttpServerLimits
{
    qint64 maxRequestBytes = qint64(16) << 20;   // the body of one request
    qsizetype maxHeadBytes = 64 * 1024;
    qint64 maxHeldBytes = qint64(64) << 20;      // unfinished and unanswered requests, all connections
    int maxConnections = 512;
    int maxConnectionsPerPeer = 64;
    std::chrono::milliseconds headTimeout{5000}; // to send a whole head; the start of a body's time too
    qint64 minBodyRate = 16 * 1024;              // bytes a second a body must keep up after that start
    std::chrono::milliseconds lingerTime{2000};  // a refused client's rest is dropped until it pauses this long
    std::chrono::milliseconds maxLingerTime{30000}; // and for no longer than this in all
    int maxPipelined = 16;                       // requests read ahead of their replies
    qint64 maxUnsentBytes = qint64(1) << 20;     // replies a client has not taken before it is read again
    std::chrono::milliseconds sendTimeout{5000}; // for those replies to fall below that bound
};

// The HTTP/1.1 server of the local API. Each connection's requests are read one after the other
// (pipelined ones too), those its guard refuses are answered at once, each is logged (method, URL, status, elapsed time; never header values or
// bodies), its path normalised and handed to the root router as a coroutine; the replies leave in
// the order of the requests, and only while the client is still there.
class ApiHttpServer : public QObject
{
    Q_OBJECT

public:
    explicit ApiHttpServer(std::shared_ptr<const Router> router, HttpServerLimits limits = {},
                           RequestGuard guard = RequestGuard(), QObject *parent = nullptr);
    ~ApiHttpServer() override;

    // The bound port, 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);
    // Why the last listen failed.
    [[nodiscard]] QString listenError() const { return m_listenError; }
    [[nodiscard]] QList<QTcpServer *> servers() const;
    [[nodiscard]] const HttpServerLimits &limits() const { return m_limits; }
    [[nodiscard]] int connectionCount() const { return m_connections; }
    [[nodiscard]] qint64 heldBytes() const { return m_held; }

    // The pipeline after parsing: normalisation, router, catch of anything a handler lets out.
    [[nodiscard]] static QCoro::Task<ApiResponse> process(std::shared_ptr<const Router> router, ApiRequest request);
    // "Connection: close", or HTTP/1.0 without keep-alive: the connection ends with the reply.
    [[nodiscard]] static bool closesAfterReply(const ApiRequest &request, bool http10);

private:
    friend class HttpConnection;
    class Listener;

    void accept(qintptr descriptor);
    // At the limit: closes the connection that has waited longest without a whole request, so
    // that a client that sends its request at once is served whatever idle ones hold. False when
    // every connection is mid-request or owed a reply.
    bool makeRoom();
    quint64 nextWaitingOrder() { return ++m_waitingOrder; }
    void refuse(ConnectionSocket *socket, const QHostAddress &peer);
    void connectionEnded(const QHostAddress &peer);
    // Moves what a connection holds from `held` to `wanted`; false (nothing changed) when the
    // total would pass the ceiling.
    bool hold(qint64 &held, qint64 wanted);

    std::shared_ptr<const Router> m_router;
    HttpServerLimits m_limits;
    RequestGuard m_guard;
    QList<QTcpServer *> m_listeners;
    QString m_listenError;
    int m_connections = 0;
    QHash<QHostAddress, int> m_perPeer;
    qint64 m_held = 0;
    int m_refusedConnections = 0;
    int m_closedForRoom = 0;
    quint64 m_waitingOrder = 0;
};

} // namespace korvena
