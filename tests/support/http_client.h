#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <utility>
#include <vector>

namespace korvena::test {

// A client of the local API for tests: the replies as a point of sale sees them.
struct HttpReply
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString error; // the client's error text for transport failures

    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
};

// One request through QNetworkAccessManager to 127.0.0.1:port; given up (status 0) when nothing
// comes for timeoutMs.
HttpReply httpRequest(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 10000);

// Writes raw bytes to 127.0.0.1:port and returns everything read until the server closes,
// nothing arrives for idleMs, or totalMs pass; closedByServer tells which of them ended it.
// With a from address the client socket is bound to it first: 127.0.0.2 stands for another host.
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int idleMs = 1500, int totalMs = 10000,
                       bool *closedByServer = nullptr, const QHostAddress &from = {});

// One request with a body from that address to 127.0.0.1:port; the status and body of its reply
// (status 0 when none came within timeoutMs).
HttpReply httpRequestFrom(const QHostAddress &from, quint16 port, const QByteArray &method, const QString &path,
                          const QByteArray &body, int timeoutMs = 60000);

// The status code of the first status line in raw bytes; 0 when there is none.
int rawStatus(const QByteArray &reply);

// The replies in raw bytes, in the order they came: status and body of each (bodies framed by
// their Content-Length).
std::vector<std::pair<int, QByteArray>> rawReplies(QByteArray raw);

} // namespace korvena::test
