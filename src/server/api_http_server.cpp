/*
 * Accepts TCP connections, keeps them within a total and a per-peer limit, and routes their
 * requests. A Listener passes a raw descriptor to accept, which either refuses it with a 503 or
 * creates an HttpConnection as a child of the server. The counters raised in accept are lowered in
 * connectionEnded, so an admitted connection must report its end exactly once and a refused one
 * not at all. hold keeps a similar shared account for buffered bytes.
 */
#include "server/api_http_server.h"

#include "server/api_response_handler.h"
#include "server/http_connection.h"
#include "server/normalize_endpoint_paths.h"
#include "utils/logger.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace korvena {

// Overriding incomingConnection keeps QTcpServer from creating its own socket and queueing it as
// pending, so the limits are checked before a connection object exists.
class ApiHttpServer::Listener : public QTcpServer
{
public:
    explicit Listener(ApiHttpServer *server) : QTcpServer(server), m_server(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_server->accept(descriptor); }

private:
    ApiHttpServer *m_server;
};

ApiHttpServer::ApiHttpServer(std::shared_ptr<const Router> router, HttpServerLimits limits, RequestGuard guard,
                             QObject *parent)
    : QObject(parent), m_router(std::move(router)), m_limits(limits), m_guard(std::move(guard))
{
}

ApiHttpServer::~ApiHttpServer()
{
    // Connections are children; they must not report back to a server half gone.
    for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly))
        delete connection;
}

// Returns the port in use, which the system picks when port is 0, or 0 on failure. May be called
// again for further addresses; each success adds a listener.
quint16 ApiHttpServer::listen(const QHostAddress &address, quint16 port)
{
    auto *listener = new Listener(this);
    // Room for a burst of connections while the event loop is busy; surplus ones are refused by us.
    listener->setListenBacklogSize(256);
    if (!listener->listen(address, port)) {
        // The error text must be copied before the listener is deleted.
        m_listenError = listener->errorString();
        delete listener;
        return 0;
    }
    m_listeners.append(listener);
    return listener->serverPort();
}

QList<QTcpServer *> ApiHttpServer::servers() const
{
    return m_listeners;
}

void ApiHttpServer::accept(qintptr descriptor)
{
    auto *socket = new ConnectionSocket(descriptor, this);
    const QHostAddress peer = socket->peerAddress();
    // The peer's own limit is tested first, so a peer that has used up its share is refused
    // without costing another client its connection through makeRoom.
    if (m_perPeer.value(peer) >= m_limits.maxConnectionsPerPeer ||
        (m_connections >= m_limits.maxConnections && !makeRoom())) {
        refuse(socket, peer);
        return;
    }
    ++m_connections;
    ++m_perPeer[peer];
    // No pointer is kept: the connection is found again through the server's list of children.
    new HttpConnection(socket, this, nextWaitingOrder());
}

// Tries to close one waiting connection and tells whether a place became free. The loop ends
// because each pass removes a candidate.
bool ApiHttpServer::makeRoom()
{
    std::vector<HttpConnection *> candidates;
    for (HttpConnection *connection : findChildren<HttpConnection *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (connection->canMakeRoom())
            candidates.push_back(connection);
    }
    HttpConnection *longest = nullptr;
    while (!longest && !candidates.empty()) {
        // Idle ones first; a slow body only when no idle one is left.
        const auto oldest = std::min_element(candidates.begin(), candidates.end(), [](auto *a, auto *b) {
            // Pairs compare the flag first and false sorts before true: an idle connection waiting
            // since 50 is chosen over one reading a body since 10. Among equals the earliest time
            // wins.
            return std::pair(a->isReadingBody(), a->waitingSince()) < std::pair(b->isReadingBody(), b->waitingSince());
        });
        HttpConnection *connection = *oldest;
        candidates.erase(oldest);
        // A request already on its way is not lost because the loop has not read it yet.
        connection->readArrived();
        // Asked again because the read just above may have completed a request; such a connection
        // is spared and the next candidate is tried.
        if (connection->canMakeRoom())
            longest = connection;
    }
    if (!longest)
        return false;
    // Logs the 1st, 101st, 201st closure and so on, so a flood of connections does not flood the
    // log as well.
    if (m_closedForRoom++ % 100 == 0)
        Logger::log(Logger::Level::warning, u"At the limit of %1 connections: the one waiting longest without a "
                                            u"request was closed (%2 so far)"_s
                                                .arg(m_limits.maxConnections)
                                                .arg(m_closedForRoom));
    // Its destructor gives its place back at once.
    delete longest;
    return true;
}

void ApiHttpServer::refuse(ConnectionSocket *socket, const QHostAddress &peer)
{
    // Refused at once, so that the descriptors and memory left serve the clients already here.
    if (m_refusedConnections++ % 100 == 0)
        Logger::log(Logger::Level::warning, u"Connection from %1 refused: %2 open (%3 refused so far)"_s
                                                .arg(peer.toString())
                                                .arg(m_connections)
                                                .arg(m_refusedConnections));
    socket->write(HttpConnection::replyBytes(ApiResponse::plainText(u"Service Unavailable"_s, 503), true, true));
    // Connected before the disconnect is requested, so that the socket is freed even if it closes
    // at once. deleteLater is needed because the socket is still emitting the signal at that
    // point.
    connect(socket, &ConnectionSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

void ApiHttpServer::connectionEnded(const QHostAddress &peer)
{
    --m_connections;
    // Drops the entry when the count reaches zero; otherwise the map would keep growing with every
    // address ever seen.
    if (auto it = m_perPeer.find(peer); it != m_perPeer.end() && --*it <= 0)
        m_perPeer.erase(it);
}

// Changes one holder's reservation, and the shared total by the difference. With a limit of 100, a
// total of 90 and 20 held, a request for 30 succeeds, while 31 is refused and changes nothing.
// Shrinking is allowed even over the limit, so memory can be given back.
bool ApiHttpServer::hold(qint64 &held, qint64 wanted)
{
    if (wanted > held && m_held + (wanted - held) > m_limits.maxHeldBytes)
        return false;
    m_held += wanted - held;
    held = wanted;
    return true;
}

// Newer HTTP versions keep the connection unless "close" is given, while HTTP/1.0 closes it unless
// "keep-alive" is. Repeated Connection headers and comma-separated options are taken together, and
// "close" wins if both appear.
bool ApiHttpServer::closesAfterReply(const ApiRequest &request, bool http10)
{
    bool close = false;
    bool keepAlive = false;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Connection", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &option : value.split(',')) {
            const QByteArray token = option.trimmed().toLower();
            close = close || token == "close";
            keepAlive = keepAlive || token == "keep-alive";
        }
    }
    return close || (http10 && !keepAlive);
}

// Takes its arguments by value so that the coroutine owns them: a reference could dangle if the
// caller is gone by the time a suspended handler resumes.
QCoro::Task<ApiResponse> ApiHttpServer::process(std::shared_ptr<const Router> router, ApiRequest request)
{
    try {
        // Paths are normalised before the router sees them; an empty result means no answer came
        // from a route and becomes the 404 below.
        RouteResult result = co_await router->handle(normalizeEndpointPaths(std::move(request)));
        if (result)
            co_return std::move(*result);
        co_return ApiResponse::plainText(u"Page not found"_s, 404);
    } catch (...) {
        // Handlers answer their own failures; this only keeps a fault from reaching Qt.
        Logger::error("ApiHttpServer: a handler failed without answering");
        co_return ApiResponseHandler::fromException(std::current_exception());
    }
}

} // namespace korvena
