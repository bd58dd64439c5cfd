/*
 * Answers one HTTP request per call as a back end whose behaviour a script can steer. serve()
 * reads the request, starts its log entry and asks the script for a forced answer to that
 * endpoint; without one, route() picks the handler. Handlers do not touch the stream: they return
 * a Reply and may add to the log entry, and serve() then logs and writes. Tokens, verdicts,
 * command queues and reports are kept in m_script, so what one request leaves there can shape the
 * answer to a later one, and m_key opens what the client encrypted.
 */
#include "backend_api.h"

#include <chrono>
#include <fstream>
#include <iterator>

namespace backend {

namespace {

constexpr std::string_view apiPrefix = "/api/v3/sdc/";
constexpr std::string_view reportPrefix = "/api/v3/sdc/commands/";

std::string message(const std::string &text)
{
    return Json{{"message", text}}.dump();
}

std::string nowIso()
{
    const auto now = std::chrono::system_clock::now();
    // The remainder keeps only the milliseconds within the current second; the whole seconds are
    // formatted from tm.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    // The text takes 24 characters and its terminator, as in 2001-02-03T04:05:06.007Z.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

// An array of [name, value] pairs rather than an object, which would keep only one of several
// headers with the same name.
Json headersJson(const HttpRequest &request)
{
    Json headers = Json::array();
    for (const auto &[name, value] : request.headers)
        headers.push_back({name, value});
    return headers;
}

std::optional<Json> parse(const std::string &body)
{
    // The false turns exceptions off, so a malformed body gives a discarded value. Any valid JSON
    // passes, a bare true or null included, so callers check the type themselves.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

} // namespace

// An empty name means a path outside the API, which goes to legacy(); "api" means a path or method
// under the prefix that has no endpoint here.
std::string endpointOf(const HttpRequest &request)
{
    const std::string &path = request.path;
    const std::string &method = request.method;
    if (path.rfind(apiPrefix, 0) != 0)
        return {};
    if (method == "GET" && path == "/api/v3/sdc/token")
        return "token";
    if (method == "POST" && path == "/api/v3/sdc/audit")
        return "audit";
    if (method == "POST" && path == "/api/v3/sdc/audit-proof")
        return "audit-proof";
    if (method == "PUT" && path == "/api/v3/sdc/status")
        return "status";
    if (method == "GET" && path == "/api/v3/sdc/commands")
        return "commands";
    // Exactly one non-empty segment must follow the prefix: commands/abc is a report, while
    // commands/ and commands/a/b fall through to "api".
    if (method == "PUT" && path.rfind(reportPrefix, 0) == 0 && path.size() > reportPrefix.size()
        && path.find('/', reportPrefix.size()) == std::string::npos)
        return "command-report";
    return "api";
}

void BackendApi::serve(Stream &stream, const Peer &peer)
{
    const std::optional<HttpRequest> request = readRequest(stream);
    if (!request)
        return;
    Json entry;
    entry["time"] = nowIso();
    entry["requestLine"] = request->requestLine;
    entry["headers"] = headersJson(*request);
    entry["body"] = request->body;
    entry["clientCertificate"] = peer.certificate;
    const std::string endpoint = endpointOf(*request);
    entry["endpoint"] = endpoint.empty() ? Json(nullptr) : Json(endpoint);

    Reply reply;
    // Only named endpoints ask the script, so a legacy path or an unknown one cannot use up a
    // forced answer meant for another request.
    std::optional<ForcedAnswer> forced = endpoint.empty() || endpoint == "api"
                                             ? std::nullopt
                                             : m_script.takeForced(endpoint);
    if (forced && forced->hold) {
        // Held before the endpoint does anything, so its answer is the one of release time.
        entry["held"] = true;
        (void)m_script.waitForRelease(std::chrono::seconds(300));
        // Clearing it sends the request on to route(). The result of the wait is ignored, so the
        // request is answered whether the release came or the 300 seconds ran out.
        forced.reset();
    }
    if (forced && forced->renegotiate) {
        // The endpoint's own answer, after the request for a new handshake.
        entry["renegotiation"] = stream.renegotiate() ? "done or ignored" : "refused";
        forced.reset();
    }
    // Closes without an answer but still logs the request, which would otherwise leave no trace.
    if (forced && forced->drop) {
        entry["forced"] = true;
        entry["answer"] = nullptr;
        entry["dropped"] = true;
        m_log.append(entry);
        return;
    }
    if (forced) {
        reply.silent = forced->silent;
        reply.status = forced->status;
        reply.body = forced->body.value_or(message("Forced"));
        // Trailing spaces do not change the meaning of a JSON body: the default one, 20 characters
        // long, gets 80 spaces for a padTo of 100.
        if (reply.body.size() < forced->padTo)
            reply.body.append(forced->padTo - reply.body.size(), ' ');
        reply.reset = forced->reset;
        entry["forced"] = true;
    } else {
        // Has to run before the entry is logged, since audit() and auditProof() add their findings
        // to it.
        reply = route(endpoint, *request, peer, entry);
    }
    entry["answer"] = reply.silent ? Json(nullptr) : reply.raw ? Json("raw") : Json(reply.status);
    // Logged before the answer goes out, so a client that has its answer finds its request logged.
    m_log.append(entry);
    if (reply.silent) {
        stream.waitForClose();
        return;
    }
    // A raw body is the complete answer, sent byte for byte with no status line or headers added.
    const std::string answer = reply.raw ? reply.body : httpAnswer(reply.status, reply.body);
    // Sends the first half only, 50 bytes of 101, and then has the connection reset, so the client
    // sees an answer break off.
    if (reply.reset) {
        stream.write(answer.substr(0, answer.size() / 2));
        stream.resetOnClose();
        return;
    }
    stream.write(answer);
    if (reply.keepOpen)
        stream.waitForClose();
}

BackendApi::Reply BackendApi::route(const std::string &endpoint, const HttpRequest &request, const Peer &peer,
                                    Json &entry)
{
    if (endpoint.empty())
        return legacy(request);
    // Comes before the token check, because a client has no token yet when it asks for one; its
    // certificate vouches for it instead.
    if (endpoint == "token") {
        if (!peer.trusted)
            return {401, message("Client certificate required")};
        return {200, m_script.issueToken(peer.uid).dump()};
    }
    // Covers everything below, so an unknown endpoint without a valid token gets 401, not 404.
    if (!m_script.acceptsToken(request.header("TaxCoreAuthenticationToken")))
        return {401, message("Invalid or missing authentication token")};
    if (endpoint == "audit")
        return audit(request, entry);
    if (endpoint == "audit-proof")
        return auditProof(request, entry);
    // This and the commands endpoint differ only in the queue they take from.
    if (endpoint == "status")
        return {200, m_script.takeCommands(CommandQueue::status).dump()};
    if (endpoint == "commands")
        return {200, m_script.takeCommands(CommandQueue::startup).dump()};
    if (endpoint == "command-report")
        return commandReport(request);
    return {404, message("No such endpoint")};
}

BackendApi::Reply BackendApi::audit(const HttpRequest &request, Json &entry)
{
    const std::optional<Json> package = parse(request.body);
    // False for a body that is not JSON, not an object, or lacks the key as a string; the checks
    // run in that order, so the lookup is reached only on an object that has the key.
    const auto text = [&](const char *key) {
        return package && package->is_object() && package->contains(key) && (*package)[key].is_string();
    };
    if (!text("iv") || !text("key") || !text("payload") || !text("invoiceNumber"))
        return {400, message("Not an audit package")};
    const std::string invoiceNumber = (*package)["invoiceNumber"];
    // Without a key the package counts as unopened, with that as its error, and is still recorded
    // and answered.
    const BackendKey::Opened opened = m_key ? m_key->open((*package)["key"], (*package)["iv"], (*package)["payload"])
                                            : BackendKey::Opened{std::nullopt, "no back-end key"};
    const int verdict = m_script.takeVerdict(invoiceNumber, opened.invoice.has_value());
    Json record;
    record["invoiceNumber"] = invoiceNumber;
    record["invoice"] = opened.invoice ? Json(*opened.invoice) : Json(nullptr);
    record["error"] = opened.invoice ? Json(nullptr) : Json(opened.error);
    record["status"] = verdict;
    entry["audit"] = record;
    m_script.recordAudit(record);
    Json reply;
    reply["commands"] = m_script.takeCommands(CommandQueue::audit);
    // The verdict travels in the body; the HTTP status stays 200 even for a package that could not
    // be opened.
    reply["status"] = verdict;
    return {200, reply.dump()};
}

BackendApi::Reply BackendApi::auditProof(const HttpRequest &request, Json &entry)
{
    const std::optional<Json> proof = parse(request.body);
    if (!proof || !proof->is_object() || !proof->contains("auditRequestPayload")
        || !(*proof)["auditRequestPayload"].is_string())
        return {400, message("Not a proof-of-audit request")};
    // The sum and limit sent beside the card's answer must be those the card put into it.
    if (m_key) {
        const auto amounts = m_key->openAuditRequest((*proof)["auditRequestPayload"]);
        const auto text = [&](const char *key) {
            return proof->contains(key) && (*proof)[key].is_string() ? (*proof)[key].get<std::string>() : std::string();
        };
        // The amounts are compared as text, so a sum sent as a JSON number, or left out, reads as
        // empty and is refused. When the card's answer cannot be opened there is nothing to
        // compare, and the request passes.
        if (amounts && (text("sum") != std::to_string(amounts->sum) || text("limit") != std::to_string(amounts->limit)))
            return {400, message("sum/limit " + text("sum") + "/" + text("limit") + " differ from the card's "
                                 + std::to_string(amounts->sum) + "/" + std::to_string(amounts->limit))};
    }
    if (m_key && m_script.autoProof()) {
        // The back end's answer comes later, as a command with the next online notification.
        const std::string signature = m_key->signProof((*proof)["auditRequestPayload"]);
        // An empty signature queues no command, and the request is still answered with 200.
        if (!signature.empty()) {
            const Json queued = m_script.queueCommands(CommandQueue::status, Json{{"type", 5}, {"payload", signature}});
            entry["proofCommandId"] = queued[0]["commandId"];
        }
    }
    return {200, "{}"};
}

BackendApi::Reply BackendApi::commandReport(const HttpRequest &request)
{
    const std::optional<Json> body = parse(request.body);
    Json report;
    report["commandId"] = request.path.substr(reportPrefix.size());
    // The body is expected to be a bare true or false; anything else is recorded as null, with the
    // text as received kept beside it.
    report["success"] = body && body->is_boolean() ? *body : Json(nullptr);
    report["body"] = request.body;
    m_script.recordReport(report);
    return {200, "{}"};
}

BackendApi::Reply BackendApi::legacy(const HttpRequest &request)
{
    const std::string &path = request.target;
    if (path.rfind("/raw/", 0) == 0 || path.rfind("/raw-open/", 0) == 0) {
        const bool keepOpen = path.rfind("/raw-open/", 0) == 0;
        // Takes what follows the second slash: /raw/x.txt gives x.txt, and /raw-open/x.txt the
        // same.
        const std::string name = path.substr(path.find('/', 1) + 1);
        std::ifstream file(m_answers + "/" + name, std::ios::binary);
        // A name that could lead out of the answers folder gets the same 404 as a missing file.
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos || !file)
            return {404, message("No such answer")};
        Reply reply{200, std::string(std::istreambuf_iterator<char>(file), {})};
        reply.raw = true;
        reply.keepOpen = keepOpen;
        return reply;
    }
    if (path == "/silence")
        return {0, {}, true};
    return {200, Json{{"path", path}}.dump()};
}

} // namespace backend
