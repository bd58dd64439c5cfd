#pragma once

#include "backend_key.h"
#include "http_message.h"
#include "request_log.h"
#include "script.h"

#include <string>

namespace backend {

// The back end's API over TLS: the token endpoint for clients with a test-CA certificate, and the
// audit, proof, status and command endpoints for callers with an issued token. Other paths serve
// the plug-in's tests: /raw/NAME, /raw-open/NAME, /silence and an echo of the path.
class BackendApi
{
public:
    struct Peer
    {
        Json certificate; // null without one
        bool trusted = false;
        std::string uid; // the certificate subject's serial number
    };

    BackendApi(Script &script, RequestLog &log, const BackendKey *key, std::string answersDir)
        : m_script(script), m_log(log), m_key(key), m_answers(std::move(answersDir))
    {
    }

    // Serves the one request of the connection.
    void serve(Stream &stream, const Peer &peer);

private:
    struct Reply
    {
        int status = 200;
        std::string body;
        bool silent = false;
        bool raw = false; // body is a whole answer as it goes on the wire
        bool keepOpen = false;
        bool reset = false; // half of the answer, then the connection reset
    };

    Reply route(const std::string &endpoint, const HttpRequest &request, const Peer &peer, Json &entry);
    Reply audit(const HttpRequest &request, Json &entry);
    Reply auditProof(const HttpRequest &request, Json &entry);
    Reply commandReport(const HttpRequest &request);
    Reply legacy(const HttpRequest &request);

    Script &m_script;
    RequestLog &m_log;
    const BackendKey *m_key;
    std::string m_answers;
};

// The scriptable name of the endpoint a request is for; "api" for another back-end API path and
// empty for the paths outside the back-end API.
std::string endpointOf(const HttpRequest &request);

} // namespace backend
