#pragma once

#include <QByteArray>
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

// One request through QNetworkAccessManager to 127.0.0.1:port.
HttpReply httpRequest(quint16 port, const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const QList<QPair<QByteArray, QByteArray>> &headers = {});

// Writes raw bytes to 127.0.0.1:port and returns everything read until the server closes,
// nothing arrives for idleMs, or totalMs pass; closedByServer tells which of them ended it.
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int idleMs = 1500, int totalMs = 10000,
                       bool *closedByServer = nullptr);

// The status code of the first status line in raw bytes; 0 when there is none.
int rawStatus(const QByteArray &reply);

// The replies in raw bytes, in the order they came: status and body of each (bodies framed by
// their Content-Length).
std::vector<std::pair<int, QByteArray>> rawReplies(QByteArray raw);

} // namespace korvena::test
