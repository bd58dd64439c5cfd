/*
 * Answers from Qt resources: the request's path parameter selects the YAML description, and any
 * other value gets the HTML page. Each request reads its asset anew, and one that cannot be opened
 * becomes a 404.
 */
#include "server/docs_route_handler.h"

#include <QFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
// Nullopt means the asset did not open; an empty asset gives an empty array and is still served
// with 200.
std::optional<QByteArray> loadAsset(const QString &name)
{
    QFile file(DocsRouteHandler::assetPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}
} // namespace

QString DocsRouteHandler::assetPath(const QString &name)
{
    return u":/"_s + name;
}

QCoro::Task<ApiResponse> DocsRouteHandler::rootHandler(ApiRequest request)
{
    const QString path = request.param(u"path"_s);
    // Compared whole and by case: docs/openapi.yaml would get the HTML page.
    if (path == u"openapi.yaml"_s) {
        const std::optional<QByteArray> yaml = loadAsset(u"docs/openapi.yaml"_s);
        if (!yaml)
            co_return ApiResponse::plainText(u"openapi.yaml not found"_s, 404);
        co_return ApiResponse{200, {{"Content-Type", "application/x-yaml"}, {"Access-Control-Allow-Origin", "*"}}, *yaml};
    }
    const std::optional<QByteArray> html = loadAsset(u"docs/index.html"_s);
    if (!html)
        co_return ApiResponse::plainText(u"index.html not found"_s, 404);
    co_return ApiResponse{200, {{"Content-Type", "text/html"}}, *html};
}

} // namespace korvena
