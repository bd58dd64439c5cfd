/*
 * Sends HTTP requests as calls on a plug-in channel and turns the replies into HttpResponse
 * values. get, post and put all end in request, which packs method, URL, headers and body into a
 * codec map, awaits the transport, and passes the reply through normalisedReply and then fromMap.
 * Transport failures, error replies and malformed replies reach the caller as HttpClientException,
 * while an HTTP error status is returned like any other. The base URL and headers are shared by
 * all requests of a client.
 */
#include "utils/platform_http_client.h"

#include "services/card/plugin_channel.h"

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Checks only that the entry is there; its type is left to the caller, as fromMap does for the
// status and the body.
const host::CodecValue &required(const host::CodecValue &map, std::string_view key)
{
    const host::CodecValue *value = map.find(key);
    if (!map.toMap() || !value)
        throw FormatException("HttpResponse: \"" + std::string(key) + "\" is required");
    return *value;
}

// The codec keeps integers in two widths, so both are tried before the value is refused.
int integerValue(const host::CodecValue &value)
{
    if (const std::int32_t *small = value.toInt32())
        return *small;
    if (const std::int64_t *large = value.toInt64())
        return static_cast<int>(*large);
    throw FormatException("HttpResponse: \"statusCode\" is not an integer");
}

// The plug-in's reply as {"statusCode", "headers", "body"}, absent entries made explicit.
host::CodecValue normalisedReply(const host::CodecValue &reply)
{
    if (!reply.toMap())
        throw FormatException("The native HTTP reply is not a map");
    // An absent or null status becomes 0 and an absent or null body an empty text, so fromMap
    // finds its required entries. An entry of the wrong type is not replaced but throws.
    host::CodecValue status = std::int32_t(0);
    if (const host::CodecValue *given = reply.find("statusCode"); given && !given->isNull())
        status = std::int32_t(integerValue(*given));
    host::CodecValue body = std::string();
    if (const host::CodecValue *given = reply.find("body"); given && !given->isNull()) {
        if (!given->toString())
            throw FormatException("The native HTTP reply's body is not a text");
        body = *given;
    }
    host::CodecMap headers;
    if (const host::CodecValue *given = reply.find("headers"); given && !given->isNull()) {
        if (!given->toMap())
            throw FormatException("The native HTTP reply's headers are not a map");
        for (const auto &[name, value] : *given->toMap()) {
            // A header whose name or value is not a text is left out without failing the reply.
            if (name.toString() && value.toString())
                headers.emplace_back(name, value);
        }
    }
    return host::CodecMap{{"statusCode", status}, {"headers", std::move(headers)}, {"body", body}};
}

} // namespace

HttpResponse HttpResponse::fromMap(const host::CodecValue &map)
{
    HttpResponse response;
    response.statusCode = integerValue(required(map, "statusCode"));
    (void)required(map, "headers");
    const host::CodecValue &body = required(map, "body");
    if (!body.toString())
        throw FormatException("HttpResponse: \"body\" is not a text");
    response.body = *body.toString();
    return response;
}

Json HttpResponse::json() const
{
    return parseJson(body);
}

PlatformHttpClient &PlatformHttpClient::instance()
{
    static PlatformHttpClient client(&PluginChannel::invokeMethod);
    return client;
}

PlatformHttpClient::PlatformHttpClient(Transport transport) : m_transport(std::move(transport)) {}

void PlatformHttpClient::setBaseUrl(std::optional<std::string> baseUrl)
{
    // Setting an equal value emits nothing, so listeners of configurationChanged hear of real
    // changes only.
    if (baseUrl == m_baseUrl)
        return;
    m_baseUrl = std::move(baseUrl);
    Q_EMIT configurationChanged();
}

void PlatformHttpClient::setHeaders(Headers headers)
{
    if (headers == m_headers)
        return;
    m_headers = std::move(headers);
    Q_EMIT configurationChanged();
}

std::string PlatformHttpClient::buildUrl(const std::string &path) const
{
    // Without a base URL the path is used as it stands, so it has to be a full URL then.
    if (!m_baseUrl)
        return path;
    std::string base = *m_baseUrl;
    // Just one trailing slash is dropped: "base/" with "x" or "/x" gives "base/x", but "base//"
    // gives "base//x".
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + (path.starts_with('/') ? path : "/" + path);
}

QCoro::Task<HttpResponse> PlatformHttpClient::get(std::string path)
{
    co_return co_await request("GET", std::move(path), std::nullopt);
}

QCoro::Task<HttpResponse> PlatformHttpClient::post(std::string path, Json body)
{
    co_return co_await request("POST", std::move(path), std::move(body));
}

QCoro::Task<HttpResponse> PlatformHttpClient::put(std::string path, Json body)
{
    co_return co_await request("PUT", std::move(path), std::move(body));
}

// The parameters are taken by value because the coroutine still needs them after the caller's
// expression has ended. Headers and base URL are read before the await, so changing them later
// does not alter a request under way.
QCoro::Task<HttpResponse> PlatformHttpClient::request(std::string method, std::string path, std::optional<Json> body)
{
    host::CodecMap headers;
    for (const auto &[name, value] : m_headers)
        headers.emplace_back(name, value);
    // No body is sent as a codec null, whereas a body holding JSON null is sent as the text
    // "null".
    host::CodecValue arguments = host::CodecMap{
        {"method", method},
        {"url", buildUrl(path)},
        {"headers", std::move(headers)},
        {"body", body ? host::CodecValue(writeJson(*body)) : host::CodecValue()},
    };
    MethodResponse reply;
    try {
        reply = co_await m_transport(u"smart_card_ssl"_s, u"httpRequest"_s, std::move(arguments));
    } catch (...) {
        throw HttpClientException("UNKNOWN_ERROR", exceptionText(std::current_exception()));
    }
    // An error reply is sorted out first, so that its own code reaches the caller instead of
    // NULL_RESPONSE.
    if (reply.isError()) {
        const std::string message = reply.message.isEmpty() ? "Unknown error occurred" : reply.message.toStdString();
        throw HttpClientException(reply.code.toStdString(), message);
    }
    if (reply.isNotImplemented() || reply.value.isNull())
        throw HttpClientException("NULL_RESPONSE", "Native HTTP request returned null");
    try {
        co_return HttpResponse::fromMap(normalisedReply(reply.value));
    } catch (...) {
        throw HttpClientException("UNKNOWN_ERROR", exceptionText(std::current_exception()));
    }
}

} // namespace korvena
