#include "server/api_http_server.h"

#include "server/http_version_probe.h"
#include "server/request_size_guard.h"

#include "server/api_response_handler.h"
#include "server/normalize_endpoint_paths.h"
#include "utils/logger.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>
#include <QHttpServerRequest>

using namespace Qt::StringLiterals;

namespace korvena {

ApiHttpServer::ApiHttpServer(std::shared_ptr<const Router> router, QObject *parent)
    : QAbstractHttpServer(parent), m_router(std::move(router))
{
}

namespace {
bool isToken(const QByteArray &name)
{
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !extra.contains(c))
            return false;
    }
    return true;
}

// Header names must be tokens and the body's length must be plain: one Content-Length value of
// digits only (repeats must agree) and not beside Transfer-Encoding. The HTTP layer lets such
// requests through with a guessed body, so they are refused before any handler sees them.
bool hasSoundFraming(const ApiRequest &request)
{
    std::optional<QByteArray> length;
    bool chunked = false;
    for (const auto &[name, value] : request.headers) {
        if (!isToken(name))
            return false;
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            chunked = true;
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray digits = value.trimmed();
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (length && *length != digits)
            return false;
        length = digits;
    }
    return !(length && chunked);
}
} // namespace

quint16 ApiHttpServer::listenGuarded(const QHostAddress &address, quint16 port)
{
    auto *listener = new GuardedTcpServer(RequestSizeGuard::maxRequestBytes, this);
    if (!listener->listen(address, port)) {
        m_listenError = listener->errorString();
        delete listener;
        return 0;
    }
    bind(listener);
    return listener->serverPort();
}

bool ApiHttpServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RequestSizeGuard::requestComplete(socket);
    ApiRequest copy = ApiRequest::fromHttpRequest(request);
    if (!hasSoundFraming(copy)) {
        Logger::log(Logger::Level::warning,
                    u"%1 %2 -> 400, request framing refused"_s.arg(QString::fromLatin1(copy.method), copy.url.path()));
        QHttpServerResponder responder = makeResponder(request, socket);
        write(responder, ApiResponse::plainText(u"Bad Request"_s, 400), !copy.isHead(), true);
        // What follows on this connection cannot be told apart from this request's body.
        socket->disconnectFromHost();
        return true;
    }
    const bool closeAfter = closesAfterReply(copy, HttpVersionProbe::isHttp10(socket));
    respond(m_router, std::move(copy), makeResponder(request, socket), QPointer(socket), closeAfter);
    return true;
}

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

void ApiHttpServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Not reached: handleRequest takes every request.
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, ApiResponse::plainText(u"Page not found"_s, 404),
          request.method() != QHttpServerRequest::Method::Head);
}

QCoro::Task<ApiResponse> ApiHttpServer::process(std::shared_ptr<const Router> router, ApiRequest request)
{
    try {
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

QCoro::Task<> ApiHttpServer::respond(std::shared_ptr<const Router> router, ApiRequest request,
                                     QHttpServerResponder responder, QPointer<QTcpSocket> socket, bool closeAfter)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const QString method = QString::fromLatin1(request.method);
    const QString url = request.url.toString(QUrl::FullyEncoded);
    const bool withBody = !request.isHead();

    const ApiResponse response = co_await process(std::move(router), std::move(request));

    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        Logger::log(Logger::Level::info, u"%1 %2 -> client gone after %3 ms"_s.arg(method, url).arg(elapsed.elapsed()));
        co_return;
    }
    write(responder, response, withBody, closeAfter);
    // The client asked to end here, or speaks HTTP/1.0 and reads the answer to the connection's end.
    if (closeAfter)
        socket->disconnectFromHost();
    Logger::log(Logger::Level::info, u"%1 %2 -> %3 in %4 ms"_s.arg(method, url).arg(response.status).arg(elapsed.elapsed()));
}

void ApiHttpServer::write(QHttpServerResponder &responder, const ApiResponse &response, bool withBody,
                          bool closing)
{
    // A HEAD reply tells the length of the body it leaves out.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    if (closing)
        responder.writeHeader("Connection", "close");
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    if (withBody)
        responder.writeBody(response.body);
    else
        responder.writeBody(QByteArray());
}

} // namespace korvena
