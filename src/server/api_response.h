#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace korvena {

// One reply of the local API: status, headers and body, written to the client by the server.
// An empty body means no body ("Content-Length: 0").
struct ApiResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A plain-text reply ("text/plain"), as the root, documentation and catch-all answers use.
    [[nodiscard]] static ApiResponse plainText(const QString &text, int status = 200);

    // The first header of that name, compared without regard to case; empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
};

} // namespace korvena
