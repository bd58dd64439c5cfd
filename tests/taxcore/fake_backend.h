#pragma once

#include "host/codec_value.h"
#include "host/method_response.h"
#include "utils/json_writer.h"
#include "utils/platform_http_client.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvena::test {

// The plug-in's "httpRequest" as a back end of canned replies: answers a little later on the
// event loop, like the platform thread does, and records every request. A request with no reply
// scripted for its method and path is answered 404 and counted as unexpected.
class FakeBackend
{
public:
    struct Request
    {
        std::string method;
        std::string url;
        std::map<std::string, std::string> headers;
        std::optional<std::string> body; // as sent, JSON-encoded
    };

    // One reply: a plug-in map, a channel error, or no value at all.
    struct Reply
    {
        std::optional<host::CodecValue> value;
        std::string errorCode;
        std::string errorMessage;

        static Reply http(int status, std::string body)
        {
            return {host::CodecMap{{"statusCode", std::int32_t(status)}, {"headers", host::CodecMap{}},
                                   {"body", std::move(body)}},
                    {}, {}};
        }
        static Reply raw(host::CodecValue value) { return {std::move(value), {}, {}}; }
        static Reply error(std::string code, std::string message = {})
        {
            return {std::nullopt, std::move(code), std::move(message)};
        }
        static Reply none() { return {host::CodecValue(), {}, {}}; }
    };

    // Replies for "METHOD path" (path without the base URL), used in order; the last one stays.
    void script(const std::string &method, const std::string &path, Reply reply)
    {
        m_replies[method + " " + path].push_back(std::move(reply));
    }

    [[nodiscard]] PlatformHttpClient::Transport transport()
    {
        return [this](QString channel, QString method, host::CodecValue arguments) {
            return handle(std::move(channel), std::move(method), std::move(arguments));
        };
    }

    [[nodiscard]] const std::vector<Request> &requests() const { return m_requests; }
    [[nodiscard]] std::vector<Request> requestsTo(const std::string &method, const std::string &path) const
    {
        std::vector<Request> found;
        for (const Request &request : m_requests) {
            if (request.method == method && request.url.ends_with(path))
                found.push_back(request);
        }
        return found;
    }
    [[nodiscard]] int unexpectedCount() const { return m_unexpected; }
    // Forgets the requests and the replies.
    void clear()
    {
        m_requests.clear();
        m_replies.clear();
    }
    std::string baseUrl = "https://localhost:8443";
    // Called as each request arrives, before its reply: a test acts while it is in flight.
    std::function<void(const Request &)> onRequest;

private:
    static std::optional<std::string> text(const host::CodecValue &arguments, const char *key)
    {
        const host::CodecValue *value = arguments.find(key);
        return value && value->toString() ? std::optional<std::string>(*value->toString()) : std::nullopt;
    }

    static Request parse(const host::CodecValue &arguments)
    {
        Request request;
        request.method = text(arguments, "method").value_or("");
        request.url = text(arguments, "url").value_or("");
        request.body = text(arguments, "body");
        if (const host::CodecValue *headers = arguments.find("headers"); headers && headers->toMap()) {
            for (const auto &[name, value] : *headers->toMap())
                request.headers[*name.toString()] = *value.toString();
        }
        return request;
    }

    QCoro::Task<MethodResponse> handle(QString channel, QString method, host::CodecValue arguments)
    {
        const Request request = parse(arguments);
        m_requests.push_back(request);
        if (onRequest)
            onRequest(request);
        const std::string path = request.url.starts_with(baseUrl) ? request.url.substr(baseUrl.size()) : request.url;
        const std::string key = request.method + " " + path;
        // Qt's own timer: a test's fake clock must not hold the answer back.
        QTimer later;
        later.setSingleShot(true);
        later.start(0);
        co_await later;

        MethodResponse response;
        if (channel != u"smart_card_ssl" || method != u"httpRequest") {
            ++m_unexpected;
            co_return response;
        }
        auto found = m_replies.find(key);
        if (found == m_replies.end() || found->second.empty()) {
            ++m_unexpected;
            response.kind = MethodResponse::Kind::success;
            response.value = Reply::http(404, "").value.value();
            co_return response;
        }
        Reply reply = found->second.front();
        if (found->second.size() > 1)
            found->second.pop_front();
        if (reply.value) {
            response.kind = MethodResponse::Kind::success;
            response.value = *reply.value;
        } else {
            response.kind = MethodResponse::Kind::error;
            response.code = QString::fromStdString(reply.errorCode);
            response.message = QString::fromStdString(reply.errorMessage);
        }
        co_return response;
    }

    std::map<std::string, std::deque<Reply>> m_replies;
    std::vector<Request> m_requests;
    int m_unexpected = 0;
};

} // namespace korvena::test
