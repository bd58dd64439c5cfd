/*
 * Sends HTTP requests to a server on loopback, either through Qt's network client or as raw bytes
 * over a socket. httpRequest() gives the parsed reply; rawExchange() returns the bytes that
 * arrived, which rawReplies() cuts into single replies, and httpRequestFrom() joins these two to
 * send from a chosen address. Both ways wait in a local event loop, so a server living on the same
 * thread can answer, and other events of that thread run meanwhile too.
 */
#include "support/http_client.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace korvena::test {

// The first match counts. A missing header and an empty one look alike here; hasHeader() tells
// them apart.
QByteArray HttpReply::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpReply::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpReply httpRequest(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body,
                      const QList<QPair<QByteArray, QByteArray>> &headers, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path)));
    // A redirect is returned as it came: a 302 shows as status 302 and is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // HEAD through its own call: as a custom verb the client would wait for a body.
    QNetworkReply *reply = method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A second limit, 5 s after the transfer time-out, in case finished() does not come. With the
    // loop as its context, the timer cannot call a loop that is already destroyed.
    QTimer::singleShot(timeoutMs + 5000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    HttpReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        result.headers.append(pair);
    result.body = reply->readAll();
    // Qt reports an error for a 404 too; the text is kept only when no status arrived, so `error`
    // means that there was no HTTP answer.
    if (reply->error() != QNetworkReply::NoError && result.status == 0)
        result.error = reply->errorString();
    reply->deleteLater();
    return result;
}

QByteArray rawExchange(quint16 port, const QByteArray &bytes, int idleMs, int totalMs, bool *closedByServer,
                       const QHostAddress &from)
{
    // Driven by the event loop: the server under test runs on this same thread.
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(idleMs);
    QObject::connect(&idle, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer::singleShot(totalMs, &loop, &QEventLoop::quit);
    qsizetype written = 0;
    // Called on connecting and after each write: 2.5 MiB go out as 1, 1 and 0.5 MiB, the next
    // piece once less than 1 MiB is unsent. Each call restarts the idle time.
    auto writeMore = [&] {
        // In pieces, so that a large request streams instead of sitting in one buffer.
        if (written < bytes.size() && socket.bytesToWrite() < (1 << 20)) {
            const QByteArray piece = bytes.mid(written, 1 << 20);
            written += piece.size();
            socket.write(piece);
        }
        idle.start();
    };
    // The loop is the context of these connections and is destroyed before the socket, so a signal
    // from the socket's destructor reaches none of the lambdas.
    QObject::connect(&socket, &QTcpSocket::connected, &loop, writeMore);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, writeMore);
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        received += socket.readAll();
        idle.start();
    });
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        closed = closed || error == QAbstractSocket::RemoteHostClosedError;
        loop.quit();
    });
    // A failed bind gives empty bytes and leaves *closedByServer as it was.
    if (!from.isNull() && !socket.bind(from))
        return {};
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Started before the connection stands, so a connect that hangs also ends after idleMs.
    idle.start();
    loop.exec();
    received += socket.readAll();
    if (closedByServer)
        *closedByServer = closed;
    return received;
}

HttpReply httpRequestFrom(const QHostAddress &from, quint16 port, const QByteArray &method, const QString &path,
                          const QByteArray &body, int timeoutMs)
{
    const QByteArray raw = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
                         + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    HttpReply reply;
    // The server closes after its reply; the idle limit only ends a wait that went wrong.
    const std::vector<std::pair<int, QByteArray>> replies = rawReplies(rawExchange(port, raw, timeoutMs, timeoutMs, nullptr, from));
    if (replies.empty()) {
        reply.error = QStringLiteral("no reply");
        return reply;
    }
    reply.status = replies.front().first;
    reply.body = replies.front().second;
    return reply;
}

int rawStatus(const QByteArray &reply)
{
    if (!reply.startsWith("HTTP/1."))
        return 0;
    // Takes the second word of the status line: "HTTP/1.1 404 Not Found" gives 404.
    const QList<QByteArray> parts = reply.left(reply.indexOf("\r\n")).split(' ');
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

std::vector<std::pair<int, QByteArray>> rawReplies(QByteArray raw)
{
    std::vector<std::pair<int, QByteArray>> replies;
    while (raw.startsWith("HTTP/1.")) {
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QByteArray head = raw.left(headEnd);
        const qsizetype at = head.toLower().indexOf("content-length: ");
        // 16 is the length of "content-length: ". Without the field the length is 0, so a "100
        // Continue" counts as a reply of its own with an empty body, and the next reply is looked
        // for right after its head.
        const qsizetype length = at < 0 ? 0 : head.mid(at + 16, head.indexOf('\r', at) - at - 16).toLongLong();
        // A body that was cut short is returned as far as it arrived.
        replies.emplace_back(rawStatus(raw), raw.mid(headEnd + 4, length));
        raw.remove(0, headEnd + 4 + length);
    }
    return replies;
}

} // namespace korvena::test
