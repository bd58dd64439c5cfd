// The compiled-in API description matches the route table, and the page needs nothing from outside.
#include "server_test_support.h"

#include "server/docs_route_handler.h"

#include <QFile>
#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

#include <set>
#include <string>

using namespace Qt::StringLiterals;
using namespace korvena;
using namespace korvena::test;

namespace {

QByteArray asset(const char *name)
{
    QFile file(DocsRouteHandler::assetPath(QString::fromLatin1(name)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

YAML::Node description()
{
    return YAML::Load(asset("docs/openapi.yaml").toStdString());
}

using Operation = std::pair<std::string, std::string>; // method, OpenAPI path

// The methods OpenAPI names; the documentation mount answers all of them.
const std::vector<std::string> openApiMethods = {"get", "head", "post", "put", "delete", "patch", "options", "trace"};

// The table's GET, HEAD and POST routes in OpenAPI form ("<invoiceId>" -> "{invoiceId}").
std::set<Operation> tableOperations()
{
    std::set<Operation> operations;
    for (const Router::RouteInfo &route : getAppRouter(echoHandlers())->routes()) {
        if (route.method != u"GET"_s && route.method != u"HEAD"_s && route.method != u"POST"_s)
            continue;
        QString path = route.path;
        path.replace(QRegularExpression(u"<([A-Za-z]+)>"_s), u"{\\1}"_s);
        operations.insert({route.method.toLower().toStdString(), path.toStdString()});
    }
    return operations;
}

// "components/schemas/Status" inside the document; undefined when any step is missing.
YAML::Node lookup(const YAML::Node &node, const std::string &path)
{
    const std::size_t slash = path.find('/');
    const YAML::Node child = node[path.substr(0, slash)];
    if (slash == std::string::npos || !child.IsDefined())
        return child;
    return lookup(child, path.substr(slash + 1));
}

// A reply or schema, its $ref followed.
YAML::Node dereferenced(const YAML::Node &doc, const YAML::Node &node)
{
    if (node["$ref"].IsDefined())
        return lookup(doc, node["$ref"].as<std::string>().substr(2));
    return node;
}

std::set<Operation> describedOperations(const YAML::Node &doc)
{
    std::set<Operation> operations;
    for (const auto &path : doc["paths"]) {
        for (const auto &method : path.second)
            operations.insert({method.first.as<std::string>(), path.first.as<std::string>()});
    }
    return operations;
}

TEST(ApiDescription, IsOpenApi3WithEveryReferenceResolved)
{
    const YAML::Node doc = description();
    EXPECT_EQ(doc["openapi"].as<std::string>().substr(0, 2), "3.");
    EXPECT_FALSE(doc["info"]["title"].as<std::string>().empty());
    EXPECT_TRUE(doc["info"]["version"].IsScalar());

    // Every operation has replies, and every $ref points at something that exists.
    int references = 0;
    std::function<void(const YAML::Node &)> walk = [&](const YAML::Node &node) {
        if (node.IsMap()) {
            for (const auto &entry : node) {
                if (entry.first.as<std::string>() == "$ref") {
                    ++references;
                    std::string ref = entry.second.as<std::string>();
                    ASSERT_EQ(ref.rfind("#/", 0), 0u) << ref;
                    const YAML::Node target = lookup(doc, ref.substr(2));
                    EXPECT_TRUE(target.IsDefined() && target.IsMap()) << ref;
                } else {
                    walk(entry.second);
                }
            }
        } else if (node.IsSequence()) {
            for (const auto &item : node)
                walk(item);
        }
    };
    walk(doc);
    EXPECT_GT(references, 20);
    for (const auto &path : doc["paths"]) {
        for (const auto &method : path.second) {
            SCOPED_TRACE(path.first.as<std::string>() + " " + method.first.as<std::string>());
            EXPECT_TRUE(method.second["responses"].IsMap());
            EXPECT_TRUE(method.second["responses"]["200"].IsDefined());
        }
    }
}

// HEAD answers what GET answers; only the body is left out.
TEST(ApiDescription, EveryGetHasAHeadWithItsStatuses)
{
    const YAML::Node doc = description();
    for (const auto &path : doc["paths"]) {
        const YAML::Node get = path.second["get"];
        if (!get.IsDefined())
            continue;
        SCOPED_TRACE(path.first.as<std::string>());
        const YAML::Node head = path.second["head"];
        ASSERT_TRUE(head.IsDefined());
        std::set<std::string> getStatuses;
        std::set<std::string> headStatuses;
        for (const auto &reply : get["responses"])
            getStatuses.insert(reply.first.as<std::string>());
        for (const auto &reply : head["responses"]) {
            const std::string status = reply.first.as<std::string>();
            headStatuses.insert(status);
            // Replies of the route come without a body; those refused before any route keep theirs.
            const YAML::Node getReply = get["responses"][status];
            if (getReply.IsDefined() && !dereferenced(doc, reply.second)["content"].IsDefined())
                continue;
            EXPECT_TRUE(getReply.IsDefined() && reply.second["$ref"].IsDefined()
                        && reply.second["$ref"].as<std::string>() == getReply["$ref"].as<std::string>(""))
                << status << ": a HEAD reply with a body is the GET's own refusal";
        }
        EXPECT_EQ(headStatuses, getStatuses);
    }
}

TEST(ApiDescription, PathsMatchTheRouteTable)
{
    const std::set<Operation> described = describedOperations(description());
    std::set<Operation> api;
    for (const Operation &operation : described) {
        if (operation.second != "/docs" && operation.second.rfind("/docs/", 0) != 0)
            api.insert(operation);
    }
    EXPECT_EQ(api, tableOperations());
    // The documentation mount answers any method on any path; the description names its three forms.
    for (const char *path : {"/docs", "/docs/openapi.yaml", "/docs/{path}"}) {
        for (const std::string &method : openApiMethods)
            EXPECT_TRUE(described.count({method, path})) << method << " " << path;
    }
}

class DescribedRoutes : public ServerFixture
{
};

TEST_F(DescribedRoutes, EveryDescribedOperationIsServed)
{
    for (const auto &[method, path] : describedOperations(description())) {
        SCOPED_TRACE(method + " " + path);
        QString concrete = QString::fromStdString(path);
        concrete.replace(u"{invoiceId}"_s, u"abc"_s).replace(u"{path}"_s, u"page"_s);
        const HttpReply reply = request(QByteArray::fromStdString(method).toUpper(), concrete, "{}");
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body, "Page not found");
        EXPECT_EQ(reply.body.isEmpty(), method == "head");
    }
}

TEST(DocsPage, LoadsNothingFromOutside)
{
    const QString html = QString::fromUtf8(asset("docs/index.html"));
    ASSERT_TRUE(html.contains(u"<html"_s));
    // No script, style, font or image from another host: every absolute URL is absent.
    const QRegularExpression absolute(uR"((src|href)\s*=\s*["']?(https?:)?//)"_s, QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(absolute.match(html).hasMatch());
    EXPECT_FALSE(html.contains(u"@import"_s));
    EXPECT_FALSE(html.contains(u"<script src"_s));
    EXPECT_FALSE(html.contains(u"<link"_s));
    // It reads the description from this server.
    EXPECT_TRUE(html.contains(u"fetch(\"/docs/openapi.yaml\")"_s));
}

} // namespace
