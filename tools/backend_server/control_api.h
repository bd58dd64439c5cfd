#pragma once

#include "http_message.h"
#include "request_log.h"
#include "script.h"

namespace backend {

// The plain-HTTP control port on 127.0.0.1 through which a test scripts the server at run time
// (the routes are listed in README.md). Bodies are JSON; a bad one is answered 400.
class ControlApi
{
public:
    ControlApi(Script &script, RequestLog &log) : m_script(script), m_log(log) {}

    void serve(Stream &stream);

private:
    struct Reply
    {
        int status = 200;
        Json body = Json::object();
    };
    Reply route(const HttpRequest &request, const Json &body);

    Script &m_script;
    RequestLog &m_log;
};

// A forced answer from its control body: {"status", "body", "silent", "count"}.
ForcedAnswer forcedAnswerFrom(const Json &body);

} // namespace backend
