/*
 * Turns one HTTP request on the control port into a call on the shared Script or RequestLog and
 * answers with JSON. serve() reads and parses the request, route() picks the action by method and
 * path, and forcedAnswerFrom() checks the description of a forced answer. Errors in the input
 * travel as exceptions up to serve(), which turns them into a 400 with the exception's text, so
 * route() can read required fields without testing for them.
 */
#include "control_api.h"

#include <stdexcept>

namespace backend {

namespace {

constexpr std::string_view commandsPrefix = "/commands/";

// Besides the names in endpointNames, "*" is accepted.
bool knownEndpoint(const std::string &name)
{
    if (name == "*")
        return true;
    for (const char *known : endpointNames)
        if (name == known)
            return true;
    return false;
}

} // namespace

ForcedAnswer forcedAnswerFrom(const Json &body)
{
    ForcedAnswer answer;
    answer.silent = body.value("silent", false);
    answer.drop = body.value("drop", false);
    answer.hold = body.value("hold", false);
    answer.reset = body.value("reset", false);
    answer.renegotiate = body.value("renegotiate", false);
    answer.padTo = body.value("padTo", std::size_t(0));
    // An explicit status wins; otherwise a silent answer gets 0 and any other gets 500.
    answer.status = body.value("status", answer.silent ? 0 : 500);
    // A JSON string is sent as its bare text, which allows bodies that are not JSON; any other
    // value is written out as JSON. Null counts as absent.
    if (body.contains("body") && !body["body"].is_null())
        answer.body = body["body"].is_string() ? body["body"].get<std::string>() : body["body"].dump();
    answer.remaining = body.value("count", -1);
    // -1 stands for no limit, so {"count": 3} gives 3 and no count gives -1, while 0 or -2 is
    // refused.
    if (answer.remaining == 0 || answer.remaining < -1)
        throw std::invalid_argument("\"count\" is a positive number, or absent for ever");
    return answer;
}

void ControlApi::serve(Stream &stream)
{
    const std::optional<HttpRequest> request = readRequest(stream);
    if (!request)
        return;
    Reply reply;
    try {
        // A request without a body is treated as {}, so that routes with optional fields only can
        // still look them up.
        Json body = Json::object();
        if (!request->body.empty())
            body = Json::parse(request->body);
        reply = route(*request, body);
    } catch (const std::exception &e) {
        reply = {400, Json{{"message", e.what()}}};
    }
    stream.write(httpAnswer(reply.status, reply.body.dump()));
}

// An empty return means 200 with the body {}, the defaults of Reply. Fields read with at() are
// required and throw when missing.
ControlApi::Reply ControlApi::route(const HttpRequest &request, const Json &body)
{
    const std::string &method = request.method;
    const std::string &path = request.path;
    if (method == "GET" && path == "/state")
        return {200, m_script.state()};
    if (method == "GET" && path == "/audits")
        return {200, m_script.audits()};
    if (method == "GET" && path == "/reports")
        return {200, m_script.reports()};
    if (method == "PUT" && path == "/token") {
        m_script.setToken(body.at("token").get<std::string>(), body.at("expiresAt").get<std::string>(),
                          body.value("uid", std::string()));
        return {};
    }
    if (method == "PUT" && path == "/verdict") {
        // Without an invoice number the status becomes the default verdict. With one, "statuses"
        // gives a list and is preferred; a lone "status" of 2 becomes the list {2}.
        if (!body.contains("invoiceNumber")) {
            m_script.setDefaultVerdict(body.at("status").get<int>());
            return {};
        }
        std::vector<int> statuses = body.contains("statuses") ? body["statuses"].get<std::vector<int>>()
                                                               : std::vector<int>{body.at("status").get<int>()};
        m_script.setVerdicts(body["invoiceNumber"].get<std::string>(), std::move(statuses));
        return {};
    }
    if (method == "POST" && path.rfind(commandsPrefix, 0) == 0) {
        const auto queue = commandQueueNamed(path.substr(commandsPrefix.size()));
        if (!queue)
            return {404, Json{{"message", "No such command queue"}}};
        return {200, m_script.queueCommands(*queue, body)};
    }
    if (method == "POST" && path == "/force") {
        const std::string endpoint = body.at("endpoint").get<std::string>();
        if (!knownEndpoint(endpoint))
            return {400, Json{{"message", "No such endpoint: " + endpoint}}};
        // The answer is built before force() runs, so a bad count leaves the script as it was.
        m_script.force(endpoint, forcedAnswerFrom(body));
        return {};
    }
    if (method == "DELETE" && path == "/force") {
        m_script.clearForces();
        return {};
    }
    if (method == "POST" && path == "/release") {
        m_script.releaseHeld(body.value("count", 0));
        return {};
    }
    if (method == "PUT" && path == "/proof") {
        m_script.setAutoProof(body.at("auto").get<bool>());
        return {};
    }
    if (method == "DELETE" && path == "/log") {
        m_log.clear();
        return {};
    }
    if (method == "POST" && path == "/reset") {
        m_script.reset();
        return {};
    }
    // A known path with the wrong method ends here too, with 404 and not 405.
    return {404, Json{{"message", "No such control route"}}};
}

} // namespace backend
