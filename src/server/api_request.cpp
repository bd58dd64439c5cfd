#include "server/api_request.h"

#include <QHttpServerRequest>
#include <QMetaEnum>

namespace korvena {

namespace {
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}
} // namespace

ApiRequest ApiRequest::fromHttpRequest(const QHttpServerRequest &request)
{
    ApiRequest copy;
    copy.method = methodName(request.method());
    copy.url = request.url();
    copy.relativePath = copy.url.path();
    if (copy.relativePath.startsWith(u'/'))
        copy.relativePath.remove(0, 1);
    copy.headers = request.headers();
    copy.body = request.body();
    return copy;
}

std::optional<QByteArray> ApiRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace korvena
