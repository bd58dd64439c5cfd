/*
 * Resolves a request by trying the entries in the order they were added. Patterns become anchored
 * regular expressions once, when a route is added, so handling only matches. A mount hands the
 * rest of the path to its nested router, and an empty result from there lets the search go on with
 * the next entry; a matched route's reply is final. No entry may be added while a handle() call is
 * suspended, because its loop holds iterators into the table.
 */
#include "server/router.h"

#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// "/invoices/<invoiceId>" -> ^/invoices/(?<invoiceId>[^/]+)$; "/<path|.*>" -> ^/(?<path>.*)$
QRegularExpression compilePattern(const QString &pattern, QStringList &names)
{
    QString expression;
    qsizetype at = 0;
    while (at < pattern.size()) {
        const qsizetype open = pattern.indexOf(u'<', at);
        const qsizetype close = open < 0 ? -1 : pattern.indexOf(u'>', open);
        // A "<" without a later ">" is no parameter: the rest of the pattern is taken as literal
        // text.
        if (open < 0 || close < 0) {
            expression += QRegularExpression::escape(pattern.mid(at));
            break;
        }
        expression += QRegularExpression::escape(pattern.mid(at, open - at));
        const QString inner = pattern.mid(open + 1, close - open - 1);
        // Only the first bar separates name and expression, so "<kind|a|b>" gives the name "kind"
        // and the body "a|b". The expression itself cannot contain ">", which would end the
        // parameter early.
        const qsizetype bar = inner.indexOf(u'|');
        const QString name = bar < 0 ? inner : inner.left(bar);
        const QString body = bar < 0 ? u"[^/]+"_s : inner.mid(bar + 1);
        names.append(name);
        expression += u"(?<"_s + name + u'>' + body + u')';
        at = close + 1;
    }
    QRegularExpression compiled(QRegularExpression::anchoredPattern(expression),
                                QRegularExpression::DotMatchesEverythingOption);
    // An invalid expression, from a name used twice for example, is only logged; its entry stays
    // in the table but never matches.
    if (!compiled.isValid())
        Logger::log(Logger::Level::error, u"Router: invalid route pattern "_s + pattern);
    return compiled;
}
} // namespace

Router &Router::add(const QString &method, const QString &pattern, RouteHandler handler)
{
    Entry entry;
    entry.method = method;
    entry.pattern = pattern;
    entry.expression = compilePattern(pattern, entry.parameterNames);
    entry.handler = std::move(handler);
    m_entries.push_back(std::move(entry));
    return *this;
}

Router &Router::get(const QString &pattern, RouteHandler handler)
{
    // The handler is copied here because the next line moves it away.
    add(u"HEAD"_s, pattern, handler);
    return add(u"GET"_s, pattern, std::move(handler));
}

Router &Router::post(const QString &pattern, RouteHandler handler) { return add(u"POST"_s, pattern, std::move(handler)); }
Router &Router::head(const QString &pattern, RouteHandler handler) { return add(u"HEAD"_s, pattern, std::move(handler)); }
Router &Router::all(const QString &pattern, RouteHandler handler) { return add(u"ALL"_s, pattern, std::move(handler)); }

Router &Router::mount(const QString &prefix, std::shared_ptr<const Router> router)
{
    Entry entry;
    entry.method = u"ALL"_s;
    entry.pattern = prefix;
    // A set nested pointer is what tells a mount from a route, so the router must not be null.
    entry.nested = std::move(router);
    m_entries.push_back(std::move(entry));
    return *this;
}

bool Router::matchesMethod(const Entry &entry, const QByteArray &method)
{
    // Only the request's method is upper-cased, so entries must be registered in capitals.
    return entry.method == u"ALL"_s || entry.method == QString::fromLatin1(method.toUpper());
}

std::optional<QString> Router::pathBelowMount(const QString &prefix, const QString &path)
{
    if (prefix.endsWith(u'/')) {
        if (path.startsWith(prefix))
            return path.mid(prefix.size());
        return std::nullopt;
    }
    // "/docs" itself gives an empty rest, which still counts as taken; "/docs/a" gives "a", and
    // "/docsx" is not taken.
    if (path == prefix)
        return QString();
    if (path.startsWith(prefix + u'/'))
        return path.mid(prefix.size() + 1);
    return std::nullopt;
}

QCoro::Task<RouteResult> Router::handle(ApiRequest request) const
{
    const QString path = u'/' + request.relativePath;
    for (const Entry &entry : m_entries) {
        if (!matchesMethod(entry, request.method))
            continue;
        if (entry.nested) {
            const std::optional<QString> rest = pathBelowMount(entry.pattern, path);
            if (!rest)
                continue;
            // The nested router gets a copy, since later entries need the original path if it
            // finds nothing.
            ApiRequest inner = request;
            inner.relativePath = *rest;
            RouteResult result = co_await entry.nested->handle(std::move(inner));
            if (result)
                co_return result;
            continue;
        }
        const QRegularExpressionMatch match = entry.expression.match(path);
        if (!match.hasMatch())
            continue;
        ApiRequest matched = request;
        for (const QString &name : entry.parameterNames)
            matched.params.insert(name, match.captured(name));
        co_return co_await entry.handler(std::move(matched));
    }
    co_return routeNotFound;
}

QList<Router::RouteInfo> Router::routes(const QString &prefix) const
{
    QList<RouteInfo> list;
    for (const Entry &entry : m_entries) {
        if (entry.nested) {
            QString base = prefix + entry.pattern;
            // Nested patterns bring their own leading slash: "/api/v3/" and "/invoices" must join
            // as "/api/v3/invoices".
            if (base.endsWith(u'/'))
                base.chop(1);
            list.append(entry.nested->routes(base));
        } else {
            list.append({entry.method, prefix + entry.pattern});
        }
    }
    return list;
}

} // namespace korvena
