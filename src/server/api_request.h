#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QHttpServerRequest;

namespace korvena {

// One request of the local API as the router and the handlers see it. It is a copy of what the
// HTTP layer parsed: Qt reuses its own request object for the next request on the connection, so
// nothing of it may be touched after a handler's first wait.
struct ApiRequest
{
    QByteArray method;  // upper case: "GET", "POST", "HEAD", ...
    QUrl url;           // the requested URI, path normalised
    QString relativePath; // the path below the current router's mount, without a leading "/"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHash<QString, QString> params; // path parameters of the matched route

    [[nodiscard]] static ApiRequest fromHttpRequest(const QHttpServerRequest &request);

    [[nodiscard]] QString path() const { return url.path(); }
    [[nodiscard]] bool isHead() const { return method == "HEAD"; }
    // The first header of that name, compared without regard to case; none when absent.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    [[nodiscard]] QString param(const QString &name) const { return params.value(name); }
};

} // namespace korvena
