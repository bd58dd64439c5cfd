#pragma once

#include "host/codec_value.h"
#include "host/method_response.h"
#include "models/exceptions/app_exception.h"

#ifndef Q_MOC_RUN
#include "utils/json_writer.h"
#endif

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace korvena {

// One reply of the plug-in's HTTPS exchange. Any HTTP status is a result; the caller judges it.
struct HttpResponse
{
    int statusCode = 0;
    std::string body;

    // From {"statusCode", "headers", "body"}; all three required.
    [[nodiscard]] static HttpResponse fromMap(const host::CodecValue &map);
    // The body decoded as JSON; FormatException when it is not JSON.
    [[nodiscard]] Json json() const;
};

// A transport failure: "HttpClientException: [code] message".
class HttpClientException : public AppException
{
public:
    HttpClientException(std::string code, std::string message)
        : AppException("HttpClientException: [" + code + "] " + message), m_code(std::move(code)),
          m_message(std::move(message)) {}
    [[nodiscard]] const std::string &code() const noexcept { return m_code; }
    [[nodiscard]] const std::string &message() const noexcept { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

// The only road of HTTP to the back end: the plug-in's "httpRequest" on "smart_card_ssl", carried
// on the host's platform thread; the reply comes back to the event loop. One per process, never
// replaced, so its base URL and headers outlive card removal and service restarts.
class PlatformHttpClient : public QObject
{
    Q_OBJECT

public:
    using Headers = std::map<std::string, std::string>;
    // One channel call (channel, method, arguments); the program's goes to the plug-in host.
    using Transport = std::function<QCoro::Task<MethodResponse>(QString, QString, host::CodecValue)>;

    [[nodiscard]] static PlatformHttpClient &instance();
    // For tests: a client over its own transport.
    explicit PlatformHttpClient(Transport transport);

    [[nodiscard]] const std::optional<std::string> &baseUrl() const { return m_baseUrl; }
    void setBaseUrl(std::optional<std::string> baseUrl);
    [[nodiscard]] const Headers &headers() const { return m_headers; }
    // Replaced as a whole.
    void setHeaders(Headers headers);

    // The body is sent JSON-encoded: a text travels with its quotes, a boolean without.
    [[nodiscard]] QCoro::Task<HttpResponse> get(std::string path);
    [[nodiscard]] QCoro::Task<HttpResponse> post(std::string path, Json body);
    [[nodiscard]] QCoro::Task<HttpResponse> put(std::string path, Json body);
    [[nodiscard]] QCoro::Task<HttpResponse> request(std::string method, std::string path, std::optional<Json> body);

    // The base URL joined with the path: one "/" between them, nothing else normalised.
    [[nodiscard]] std::string buildUrl(const std::string &path) const;

    // For tests: the program's transport back (or another one).
    void setTransport(Transport transport) { m_transport = std::move(transport); }

Q_SIGNALS:
    // The base URL or the headers changed.
    void configurationChanged();

private:
    Transport m_transport;
    std::optional<std::string> m_baseUrl;
    Headers m_headers;
};

} // namespace korvena
