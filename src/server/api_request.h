#pragma once

#include "server/authority.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvena {

// One request of the local API as the router and the handlers see it, as the server read it.
struct ApiRequest
{
    QByteArray method;  // upper case: "GET", "POST", "HEAD", ...
    QUrl url;           // the requested URI, path normalised
    QString relativePath; // the path below the current router's mount, without a leading "/"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHash<QString, QString> params; // path parameters of the matched route
    QHostAddress peer;              // the client's address; null when not from a socket
    QHostAddress local;             // the address and port the client reached; null, 0 when not from a socket
    quint16 localPort = 0;
    // What the request is addressed to: its target's authority in absolute form, else its Host
    // header's; none only for an HTTP/1.0 request without Host.
    std::optional<Authority> authority;

    [[nodiscard]] QString path() const { return url.path(); }
    [[nodiscard]] bool isHead() const { return method == "HEAD"; }
    // The first header of that name, compared without regard to case; none when absent.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    [[nodiscard]] QString param(const QString &name) const { return params.value(name); }
};

} // namespace korvena
