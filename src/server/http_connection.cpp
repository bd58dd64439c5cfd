#include "server/http_connection.h"

#include "server/api_http_server.h"
#include "utils/clock.h"
#include "utils/date_time.h"
#include "utils/logger.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// Read in pieces of this size; what the client sends beyond stays in the kernel until wanted.
constexpr qint64 readPiece = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

enum class Expectation { none, continueFirst, unknown };

// What the client expects before it sends the body. HTTP/1.0 knows no expectations: its Expect is
// ignored.
Expectation expectationOf(const ApiRequest &request, bool http10)
{
    if (http10)
        return Expectation::none;
    Expectation expectation = Expectation::none;
    for (const auto &[name, value] : request.headers) {
        if (name.compare("Expect", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &member : value.split(',')) {
            const QByteArray trimmed = member.trimmed();
            if (trimmed.isEmpty())
                continue;
            if (trimmed.compare("100-continue", Qt::CaseInsensitive) != 0)
                return Expectation::unknown;
            expectation = Expectation::continueFirst;
        }
    }
    return expectation;
}
} // namespace

HttpConnection::HttpConnection(ConnectionSocket *socket, ApiHttpServer *server, quint64 waitingSince)
    : QObject(server)
    , m_socket(socket)
    , m_server(server)
    , m_peer(socket->peerAddress())
    , m_parser(server->limits().maxRequestBytes, server->limits().maxHeadBytes)
    , m_waitingSince(waitingSince)
{
    // Nothing is read ahead: a client can push no more into the process than is read from it here.
    m_socket->setParent(this);
    m_idle.setSingleShot(true);
    m_linger.setSingleShot(true);
    m_body.setSingleShot(true);
    m_send.setSingleShot(true);
    connect(&m_idle, &Timer::timeout, this, &HttpConnection::onIdle);
    connect(&m_body, &Timer::timeout, this, &HttpConnection::onBodyDeadline);
    connect(&m_send, &Timer::timeout, this, [this] {
        if (!isSendBacklogged())
            return;
        Logger::log(Logger::Level::info, u"Connection closed: its client left the replies unread"_s);
        m_socket->abort();
        deleteLater();
    });
    connect(m_socket, &ConnectionSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    connect(&m_linger, &Timer::timeout, this, [this] {
        m_socket->disconnectFromHost();
        m_socket->abort();
        deleteLater();
    });
    connect(m_socket, &ConnectionSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &ConnectionSocket::readFinished, this, &HttpConnection::onReadFinished);
    connect(m_socket, &ConnectionSocket::disconnected, this, &QObject::deleteLater);
    updateIdleTimer();
    if (m_socket->bytesAvailable() > 0)
        resumeLater();
}

HttpConnection::~HttpConnection()
{
    if (m_server) {
        m_server->hold(m_held, 0);
        m_server->connectionEnded(m_peer);
    }
}

bool HttpConnection::canMakeRoom() const
{
    return m_pending.empty() && m_socket->bytesToWrite() == 0 && (!m_parser.hasHead() || isBodySlow());
}

bool HttpConnection::isBodySlow() const
{
    if (m_bodyStart < 0 || !m_server)
        return false;
    // A second of grace: a body sent right behind its head is never taken for a slow one.
    const std::int64_t elapsed = Clock::monotonicMicroseconds() - m_bodyStart;
    return elapsed >= 1'000'000 && m_bodyBytes < m_server->limits().minBodyRate * elapsed / 1'000'000;
}

bool HttpConnection::isSendBacklogged() const
{
    return m_server && m_socket->bytesToWrite() > m_server->limits().maxUnsentBytes;
}

void HttpConnection::readArrived()
{
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void HttpConnection::onReadyRead()
{
    m_resumeQueued = false;
    if (m_draining || m_closing) {
        // Nothing more of this connection is served: what comes is dropped as it comes.
        m_socket->read(m_socket->bytesAvailable());
        if (m_draining && m_socket->isReadFinished())
            m_socket->disconnectFromHost(); // heard out: the client sends no more
        else
            lingerOn();
        return;
    }
    if (m_sendPaused) {
        // What comes waits in the socket and the kernel until the client takes its replies.
        return;
    }
    m_reading = true;
    const int maxPipelined = m_server ? m_server->limits().maxPipelined : 1;
    while (!m_closing && static_cast<int>(m_pending.size()) < maxPipelined && !m_sendPaused) {
        if (std::optional<ApiRequest> request = m_parser.next()) {
            handle(std::move(*request));
            continue;
        }
        if (m_parser.state() == HttpRequestParser::State::failed) {
            refuse(ApiResponse::plainText(QString::fromLatin1(m_parser.failure().text), m_parser.failure().status));
            break;
        }
        if (m_parser.hasHead() && m_bodyStart < 0) {
            // The body's time starts with its head; only the bytes after it buy more.
            m_bodyStart = Clock::monotonicMicroseconds();
            m_bodyBytes = 0;
            m_idle.stop();
            armBodyDeadline();
            if (!answerHead())
                break;
        }
        if (m_socket->bytesAvailable() <= 0)
            break;
        const QByteArray piece = m_socket->read(readPiece);
        if (m_bodyStart >= 0)
            m_bodyBytes += piece.size();
        m_parser.append(piece);
        if (!updateHeld()) {
            refuse(ApiResponse::plainText(u"Service Unavailable"_s, 503));
            break;
        }
        if (m_bodyStart >= 0)
            armBodyDeadline();
    }
    m_reading = false;
    if (!m_closing && !updateHeld())
        refuse(ApiResponse::plainText(u"Service Unavailable"_s, 503));
    updateIdleTimer();
    // The client sends no more: once what it sent is answered, the connection ends.
    if (m_socket->isReadFinished() && m_pending.empty() && !m_draining)
        startDraining(false);
}

void HttpConnection::onReadFinished()
{
    if (!m_reading)
        onReadyRead();
}

bool HttpConnection::answerHead()
{
    // What the head announces counts at once, so a body past the ceiling is refused before it comes.
    if (!updateHeld()) {
        refuse(ApiResponse::plainText(u"Service Unavailable"_s, 503));
        return false;
    }
    const Expectation expectation = expectationOf(m_parser.head(), m_parser.isHttp10());
    if (expectation == Expectation::unknown) {
        refuse(ApiResponse::plainText(u"Expectation Failed"_s, 417));
        return false;
    }
    if (expectation == Expectation::none)
        return true;
    // The client waits before it sends the body: what its head alone settles is answered now.
    ApiRequest head = m_parser.head();
    addressOf(head);
    if (std::optional<ApiResponse> refusal = m_server->m_guard.refusal(head)) {
        refuse(std::move(*refusal));
        return false;
    }
    m_continueOwed = true;
    if (m_pending.empty())
        writeContinue();
    return true;
}

void HttpConnection::writeContinue()
{
    m_continueOwed = false;
    m_socket->write(replyBytes(ApiResponse{100, {}, {}}, false, false));
    // The body's time starts once the client has been told to send it.
    if (m_bodyStart >= 0 && m_bodyBytes == 0) {
        m_bodyStart = Clock::monotonicMicroseconds();
        armBodyDeadline();
    }
}

void HttpConnection::handle(ApiRequest request)
{
    // Its body came with its head: a 100 would come too late to mean anything.
    m_continueOwed = false;
    Pending pending;
    pending.id = m_nextId++;
    pending.withBody = !request.isHead();
    // An expectation korvena cannot meet is refused like a broken head.
    const bool unmet = expectationOf(request, m_parser.isHttp10()) == Expectation::unknown;
    pending.refused = unmet;
    // HTTP/1.0 has no transfer codings: such framing is faulty, and nothing after it is read.
    pending.framingFaulty = m_parser.isHttp10() && request.header("Transfer-Encoding").has_value();
    pending.closeAfter = ApiHttpServer::closesAfterReply(request, m_parser.isHttp10()) || pending.framingFaulty
                         || pending.refused;
    pending.method = QString::fromLatin1(request.method);
    pending.url = request.url.toString(QUrl::FullyEncoded);
    pending.elapsed.start();
    m_bodyStart = -1;
    m_body.stop();
    pending.held = request.body.size();
    for (const auto &[name, value] : request.headers)
        pending.held += name.size() + value.size();
    m_pendingHeld += pending.held;
    m_closing = pending.closeAfter;
    const quint64 id = pending.id;
    m_pending.push_back(std::move(pending));
    updateHeld();
    if (unmet) {
        complete(id, ApiResponse::plainText(u"Expectation Failed"_s, 417));
        return;
    }
    addressOf(request);
    // Refused before any handler runs: nothing of it reaches the card.
    if (std::optional<ApiResponse> refusal = m_server->m_guard.refusal(request)) {
        complete(id, std::move(*refusal));
        return;
    }
    run(QPointer(this), id, m_server->m_router, std::move(request));
}

QCoro::Task<> HttpConnection::run(QPointer<HttpConnection> self, quint64 id, std::shared_ptr<const Router> router,
                                  ApiRequest request)
{
    const QString method = QString::fromLatin1(request.method);
    const QString url = request.url.toString(QUrl::FullyEncoded);
    QElapsedTimer elapsed;
    elapsed.start();
    ApiResponse response = co_await ApiHttpServer::process(std::move(router), std::move(request));
    if (self)
        self->complete(id, std::move(response));
    else
        Logger::log(Logger::Level::info, u"%1 %2 -> client gone after %3 ms"_s.arg(method, url).arg(elapsed.elapsed()));
}

void HttpConnection::addressOf(ApiRequest &request) const
{
    request.peer = m_socket->peerAddress();
    request.local = m_socket->localAddress();
    request.localPort = m_socket->localPort();
}

void HttpConnection::refuse(ApiResponse response)
{
    Logger::log(Logger::Level::warning, u"Request refused with %1 (%2); connection closed"_s.arg(response.status).arg(
                                            QString::fromUtf8(response.body)));
    Pending pending;
    pending.withBody = !m_parser.isHead();
    m_parser = HttpRequestParser(0, 0);
    m_bodyStart = -1;
    m_body.stop();
    m_continueOwed = false;
    pending.id = m_nextId++;
    pending.closeAfter = true;
    pending.refused = true;
    pending.method = u"-"_s;
    pending.url = u"-"_s;
    pending.elapsed.start();
    pending.response = std::move(response);
    m_pending.push_back(std::move(pending));
    m_closing = true;
    updateHeld();
    flush();
}

void HttpConnection::complete(quint64 id, ApiResponse response)
{
    for (Pending &pending : m_pending) {
        if (pending.id == id) {
            pending.response = std::move(response);
            break;
        }
    }
    flush();
}

void HttpConnection::flush()
{
    const bool owedReplies = !m_pending.empty();
    while (!m_pending.empty() && m_pending.front().response && !m_draining) {
        Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        m_pendingHeld -= pending.held;
        if (!m_socket->isConnected()) {
            Logger::log(Logger::Level::info, u"%1 %2 -> client gone after %3 ms"_s.arg(pending.method, pending.url)
                                                 .arg(pending.elapsed.elapsed()));
            continue;
        }
        write(pending);
        // A client that has stopped sending may have shut only its sending side, or have left: only
        // the reply written tells which, too late for this line.
        Logger::log(Logger::Level::info, u"%1 %2 -> %3 in %4 ms%5"_s.arg(pending.method, pending.url)
                                             .arg(pending.response->status)
                                             .arg(pending.elapsed.elapsed())
                                             .arg(m_socket->isReadFinished() ? u", after its client stopped sending"_s
                                                                             : QString()));
        if (pending.closeAfter)
            startDraining(pending.refused || pending.framingFaulty);
    }
    if (m_continueOwed && m_pending.empty() && !m_draining)
        writeContinue();
    // All answered: from now on it waits for the client again.
    if (owedReplies && m_pending.empty() && m_server)
        m_waitingSince = m_server->nextWaitingOrder();
    if (!m_sendPaused && !m_draining && isSendBacklogged()) {
        // Replies queue here only as fast as the client takes them.
        m_sendPaused = true;
        m_send.start(m_server->limits().sendTimeout);
    }
    updateHeld();
    updateIdleTimer();
    if (!m_closing && !m_reading && !m_sendPaused
        && (m_parser.buffered() > 0 || m_socket->bytesAvailable() > 0 || m_socket->isReadFinished()))
        resumeLater();
}

void HttpConnection::onBytesWritten()
{
    if (!m_sendPaused || isSendBacklogged())
        return;
    m_sendPaused = false;
    m_send.stop();
    updateIdleTimer();
    if (!m_closing && !m_reading && (m_parser.buffered() > 0 || m_socket->bytesAvailable() > 0))
        resumeLater();
}

void HttpConnection::armBodyDeadline()
{
    if (!m_server)
        return;
    const HttpServerLimits &limits = m_server->limits();
    const std::int64_t earned = m_bodyBytes * 1'000'000 / std::max<qint64>(limits.minBodyRate, 1);
    const std::int64_t deadline =
        m_bodyStart + std::chrono::duration_cast<std::chrono::microseconds>(limits.headTimeout).count() + earned;
    const std::int64_t left = deadline - Clock::monotonicMicroseconds();
    m_body.start(std::chrono::milliseconds(std::max<std::int64_t>(left, 0) / 1000 + 1));
}

void HttpConnection::onBodyDeadline()
{
    if (m_bodyStart < 0)
        return;
    if (m_sendPaused || m_continueOwed) {
        // Not read because of its unread replies, or not yet told to send its body: the send
        // time-out, or the body's own time once it is told, judges it then.
        armBodyDeadline();
        return;
    }
    Logger::log(Logger::Level::info, u"Connection closed: request body slower than the minimum rate"_s);
    m_socket->abort();
    deleteLater();
}

void HttpConnection::write(const Pending &pending)
{
    m_socket->write(replyBytes(*pending.response, pending.withBody, pending.closeAfter));
}

QByteArray HttpConnection::replyBytes(const ApiResponse &response, bool withBody, bool closeAfter)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    bytes += "Date: " + QByteArray::fromStdString(DateTime::nowUtc().toHttpDate()) + "\r\n";
    for (const auto &[name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    if (closeAfter)
        bytes += "Connection: close\r\n";
    if (response.status < 200)
        return bytes + "\r\n";
    // A HEAD reply tells the length of the body it leaves out.
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    if (withBody)
        bytes += response.body;
    return bytes;
}

void HttpConnection::startDraining(bool heardOut)
{
    m_draining = true;
    m_closing = true;
    m_parser = HttpRequestParser(0, 0);
    m_idle.stop();
    m_body.stop();
    m_bodyStart = -1;
    m_sendPaused = false;
    m_send.stop();
    m_continueOwed = false;
    m_socket->read(m_socket->bytesAvailable());
    if (!heardOut || m_socket->isReadFinished()) {
        // The client asked to end here, speaks HTTP/1.0 and reads the answer to the connection's
        // end, or sends no more.
        m_socket->disconnectFromHost();
        return;
    }
    // A refused client may still be sending its body: what comes is dropped for a while, and the
    // connection stays open meanwhile, as a client that is still writing may not read its answer
    // once it sees the connection end.
    startLinger(true);
}

void HttpConnection::startLinger(bool whileSending)
{
    if (!m_server)
        return;
    m_lingerStart = whileSending ? Clock::monotonicMicroseconds() : -1;
    m_linger.start(m_server->limits().lingerTime);
}

void HttpConnection::lingerOn()
{
    // A client still sending may not read its answer until it is done: it is heard out while it
    // keeps sending, so that a slow link's long upload ends at the answer, not at a reset.
    if (!m_linger.isActive() || m_lingerStart < 0 || !m_server)
        return;
    using namespace std::chrono;
    const auto lingered = duration_cast<milliseconds>(microseconds(Clock::monotonicMicroseconds() - m_lingerStart));
    const auto left = m_server->limits().maxLingerTime - lingered;
    if (left > milliseconds::zero())
        m_linger.start(std::min(m_server->limits().lingerTime, left));
}

bool HttpConnection::updateHeld()
{
    if (!m_server)
        return true;
    return m_server->hold(m_held, m_parser.buffered() + m_parser.announced() + m_pendingHeld);
}

void HttpConnection::updateIdleTimer()
{
    if (m_draining)
        return;
    if (!m_pending.empty() || m_sendPaused || m_bodyStart >= 0) {
        // The client waits for us, or is judged by its body's or its replies' time.
        m_idle.stop();
        return;
    }
    // Waiting for a head: the time counts from when waiting began, not from the last byte.
    if (!m_idle.isActive() && m_server)
        m_idle.start(m_server->limits().headTimeout);
}

void HttpConnection::onIdle()
{
    if (!m_pending.empty())
        return;
    // A request may be in the socket already, its bytes not yet seen by a busy loop: it is served.
    const quint64 requestsBefore = m_nextId;
    readArrived();
    if (m_nextId != requestsBefore || !m_pending.empty() || m_bodyStart >= 0 || m_closing)
        return;
    Logger::log(Logger::Level::info, u"Connection closed: no whole request in time"_s);
    // All that came is read, so the close is an orderly one, not a reset.
    m_closing = true;
    m_draining = true;
    m_idle.stop();
    m_socket->disconnectFromHost();
    if (m_socket->state() == ConnectionSocket::State::closed)
        deleteLater();
    else if (m_server)
        startLinger(false);
    else
        m_socket->abort();
}

void HttpConnection::resumeLater()
{
    if (m_resumeQueued)
        return;
    m_resumeQueued = true;
    QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

} // namespace korvena
