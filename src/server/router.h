#pragma once

#include "server/api_request.h"
#include "server/api_response.h"

#include <QCoroTask>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvena {

// A handler completes with the reply to its request. It takes the request by value: the
// coroutine keeps it across its waits.
using RouteHandler = std::function<QCoro::Task<ApiResponse>(ApiRequest)>;

// What a router answers: a reply, or the "route not found" marker (no value), which the parent
// router takes as no match and which never reaches the client.
using RouteResult = std::optional<ApiResponse>;
inline constexpr std::nullopt_t routeNotFound = std::nullopt;

// An ordered table of routes. Methods are "GET", "POST", "HEAD" or "ALL" (any method); every GET
// entry gets a HEAD twin ahead of it. Path patterns are literal text with parameters: "<name>"
// matches one or more characters other than "/", "<name|regex>" matches the expression.
// A mount is an "ALL" entry whose handler is a nested router. Built once, then only read.
class Router
{
public:
    Router &get(const QString &pattern, RouteHandler handler);
    Router &post(const QString &pattern, RouteHandler handler);
    Router &head(const QString &pattern, RouteHandler handler);
    Router &all(const QString &pattern, RouteHandler handler);
    // A prefix ending in "/" takes every path that starts with it; one without ("/docs") takes
    // the prefix itself and every path below "prefix/". The nested router sees the rest.
    Router &mount(const QString &prefix, std::shared_ptr<const Router> router);

    // The first entry whose method and path match and that does not pass the request on answers.
    [[nodiscard]] QCoro::Task<RouteResult> handle(ApiRequest request) const;

    // The table flattened, mounts resolved, in matching order: for documentation checks.
    struct RouteInfo
    {
        QString method;
        QString path; // full pattern, e.g. "/api/v3/invoices/<invoiceId>"
        friend bool operator==(const RouteInfo &, const RouteInfo &) = default;
    };
    [[nodiscard]] QList<RouteInfo> routes(const QString &prefix = {}) const;

private:
    struct Entry
    {
        QString method;
        QString pattern;
        QRegularExpression expression; // routes only
        QStringList parameterNames;
        RouteHandler handler;
        std::shared_ptr<const Router> nested; // mounts only
    };

    Router &add(const QString &method, const QString &pattern, RouteHandler handler);
    [[nodiscard]] static bool matchesMethod(const Entry &entry, const QByteArray &method);
    // The rest of the path below a mount prefix, or none when the prefix does not take the path.
    [[nodiscard]] static std::optional<QString> pathBelowMount(const QString &prefix, const QString &path);

    std::vector<Entry> m_entries;
};

} // namespace korvena
