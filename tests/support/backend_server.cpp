/*
 * Starts the back-end test server as a child process and scripts it over HTTP on a Unix socket.
 * The constructor builds the command line and waits for the child to print its control port, so
 * the scripting calls can be used as soon as it returns. Those calls build a JSON body and go
 * through control(), which sends it with plainExchange() and throws unless the answer is 200. The
 * requests the server received are not asked for over that socket but read from the log file in
 * the temporary directory, which also holds the answers and the socket.
 */
#include "backend_server.h"

#include "local_socket.h"

#include "utils/date_time.h"

#include <QDir>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace korvena::test {

std::string isoIn(std::chrono::seconds from)
{
    return DateTime::nowUtc()
        .addMicroseconds(std::chrono::duration_cast<std::chrono::microseconds>(from).count())
        .toIso8601();
}

namespace {

QString qpath(const std::filesystem::path &p)
{
    return QString::fromStdString(p.string());
}

// status stays 0 when the answer does not begin with an HTTP/1.1 status line; control() treats
// that as a failure, like any code but 200.
struct PlainReply
{
    int status = 0;
    std::string body;
};

// One HTTP/1.1 exchange over the socket file that the server closes. The whole answer is awaited:
// on a busy machine a long log may pause between writes, and a reply cut at a read time-out
// would be parsed as half a document.
PlainReply plainExchange(const std::string &socketPath, const std::string &request)
{
    const int fd = connectToUnixSocket(socketPath, 5000);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return, where a SIGPIPE would end the
        // test program. send() may take only part of the request, hence the offset.
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    std::size_t bodyStart = std::string::npos;
    std::optional<std::size_t> length;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char chunk[8192];
    // Until the length is known the first test alone decides, so nothing is added to bodyStart
    // while it is npos. An answer without Content-Length is read until the server closes.
    while (!length || answer.size() < bodyStart + *length) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n == 0)
            break;
        if (n < 0) {
            // These errors mean that no data came yet or the call was interrupted, not that the
            // connection broke; reading goes on until the 120 s are over.
            if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && std::chrono::steady_clock::now() < deadline)
                continue;
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
        // The search covers the whole answer, so a blank line split over two reads is still found.
        // bodyStart then moves past its 4 bytes, to the first byte of the body.
        if (bodyStart == std::string::npos && (bodyStart = answer.find("\r\n\r\n")) != std::string::npos) {
            bodyStart += 4;
            const std::string head = answer.substr(0, bodyStart);
            const auto field = head.find("Content-Length:");
            // 15 is the length of "Content-Length:"; stoul skips the space and stops at the line
            // end, so "Content-Length: 42" gives 42.
            if (field != std::string::npos)
                length = std::stoul(head.substr(field + 15));
        }
    }
    close(fd);
    PlainReply reply;
    // Nine characters precede the code: in "HTTP/1.1 200 OK" atoi reads 200 and stops at the
    // space.
    if (answer.rfind("HTTP/1.1 ", 0) == 0)
        reply.status = std::atoi(answer.c_str() + 9);
    if (bodyStart != std::string::npos)
        reply.body = answer.substr(bodyStart);
    if (length && reply.body.size() < *length)
        throw std::runtime_error("control reply cut short: " + std::to_string(reply.body.size()) + " of "
                                 + std::to_string(*length) + " bytes");
    return reply;
}

} // namespace

BackendServer::BackendServer(Options options)
{
    // A given cert or key replaces just that file; the CA and the back-end key still come from the
    // PKI directory.
    const std::filesystem::path pki = options.pkiDir.empty() ? KORVENA_TEST_PKI_DIR_DEFAULT : options.pkiDir;
    const std::filesystem::path cert = options.cert.empty() ? pki / "server.pem" : options.cert;
    const std::filesystem::path key = options.key.empty() ? pki / "server.key.pem" : options.key;
    QDir(m_dir.path()).mkdir(u"answers"_s);
    QStringList arguments{u"--cert"_s,        qpath(cert),
                          u"--key"_s,         qpath(key),
                          u"--ca"_s,          qpath(pki / "ca.pem"),
                          u"--backend-key"_s, qpath(pki / "backend.key.pem"),
                          u"--log"_s,         m_dir.filePath(u"requests.log"_s),
                          u"--answers"_s,     m_dir.filePath(u"answers"_s),
                          u"--port"_s,        QString::number(options.port),
                          u"--control-socket"_s, QString::fromStdString(controlSocket())};
    if (!options.token.empty())
        arguments << u"--token"_s << QString::fromStdString(options.token);
    if (!options.expiresAt.empty())
        arguments << u"--expires-at"_s << QString::fromStdString(options.expiresAt);
    if (!options.startupCommands.is_null()) {
        const QString file = m_dir.filePath(u"startup-commands.json"_s);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the server starts.
        std::ofstream(file.toStdString()) << options.startupCommands.dump();
        arguments << u"--startup-commands"_s << file;
    }
    QString program = QString::fromUtf8(KORVENA_BACKEND_SERVER_PROGRAM);
    if (!options.launcher.empty()) {
        arguments.prepend(program);
        // Walks the launcher backwards and leaves out its first word, which becomes the program.
        // {"ip", "netns", "exec", "a"} thus runs ip with netns, exec, a, the server's path and
        // then the server's own arguments.
        for (auto it = options.launcher.rbegin(); it + 1 != options.launcher.rend(); ++it)
            arguments.prepend(QString::fromStdString(*it));
        program = QString::fromStdString(options.launcher.front());
    }
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(20000))
        throw std::runtime_error("the back-end test server did not start");
    // CONTROL ends the wait, so PORT has to come before it or be readable along with it. If this
    // throws, the destructor does not run; m_process then kills the child as it is destroyed.
    while (m_controlPort == 0) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(20000))
            throw std::runtime_error("the back-end test server did not say its ports");
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("PORT "))
                m_port = line.mid(5).toInt();
            else if (line.startsWith("CONTROL "))
                m_controlPort = line.mid(8).toInt();
            else
                throw std::runtime_error("the back-end test server said: " + line.toStdString());
        }
    }
}

BackendServer::~BackendServer()
{
    // Asks first, kills after 3 s, then waits again to give the child time to end before m_dir,
    // which is destroyed after m_process, removes its files.
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
}

std::string BackendServer::controlSocket() const
{
    return m_dir.filePath(u"control.sock"_s).toStdString();
}

std::string BackendServer::url(const std::string &path, const std::string &host) const
{
    return "https://" + host + ":" + std::to_string(m_port) + path;
}

// Each call reads the log from its start; a log that does not exist yet gives an empty list.
std::vector<BackendServer::Json> BackendServer::requests() const
{
    std::vector<Json> result;
    std::ifstream in(m_dir.filePath(u"requests.log"_s).toStdString());
    // A line without its end is still being written (a long body can take several writes): it is
    // read at the next look.
    for (std::string line; std::getline(in, line) && !in.eof();)
        result.push_back(Json::parse(line));
    return result;
}

std::vector<BackendServer::Json> BackendServer::requestsTo(const std::string &endpoint) const
{
    std::vector<Json> result;
    // requests() returns a fresh list, so its elements can be moved out. A line without "endpoint"
    // compares as null and does not match.
    for (Json &request : requests())
        if (request.value("endpoint", Json()) == endpoint)
            result.push_back(std::move(request));
    return result;
}

bool BackendServer::waitForRequests(const std::string &endpoint, std::size_t count,
                                    std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The log is read before the deadline is checked, so a time-out of 0 still gets one look. The
    // sleep runs no events: a request that this thread's event loop has yet to send does not go
    // out meanwhile.
    for (;;) {
        if ((endpoint.empty() ? requests() : requestsTo(endpoint)).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BackendServer::clearLog()
{
    control("DELETE", "/log");
}

std::vector<std::pair<std::string, std::string>> BackendServer::headersOf(const Json &request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    for (const Json &header : request.at("headers"))
        headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    return headers;
}

void BackendServer::setAnswer(const std::string &name, const std::string &bytes)
{
    std::ofstream out(m_dir.filePath(u"answers/"_s + QString::fromStdString(name)).toStdString(), std::ios::binary);
    out << bytes;
}

void BackendServer::setToken(const std::string &token, const std::string &expiresAt, const std::string &uid)
{
    Json body{{"token", token}, {"expiresAt", expiresAt}};
    if (!uid.empty())
        body["uid"] = uid;
    control("PUT", "/token", body);
}

void BackendServer::setDefaultVerdict(int status)
{
    control("PUT", "/verdict", {{"status", status}});
}

void BackendServer::setVerdicts(const std::string &invoiceNumber, const std::vector<int> &statuses)
{
    control("PUT", "/verdict", {{"invoiceNumber", invoiceNumber}, {"statuses", statuses}});
}

BackendServer::Json BackendServer::queueStartupCommands(const Json &commands)
{
    return control("POST", "/commands/startup", commands);
}

BackendServer::Json BackendServer::queueStatusCommands(const Json &commands)
{
    return control("POST", "/commands/status", commands);
}

BackendServer::Json BackendServer::queueAuditCommands(const Json &commands)
{
    return control("POST", "/commands/audit", commands);
}

void BackendServer::force(const std::string &endpoint, int status, std::optional<std::string> body, int count)
{
    Json request{{"endpoint", endpoint}, {"status", status}};
    // Without a value the key is left out, which is not the same as an empty text: that one is
    // sent.
    if (body)
        request["body"] = *body;
    if (count > 0)
        request["count"] = count;
    control("POST", "/force", request);
}

// `answer` is a copy, so the caller's object stays as it was. An "endpoint" in it is overwritten;
// a "count" in it stays unless a positive count is passed.
void BackendServer::forceAnswer(const std::string &endpoint, Json answer, int count)
{
    answer["endpoint"] = endpoint;
    if (count > 0)
        answer["count"] = count;
    control("POST", "/force", answer);
}

void BackendServer::silence(const std::string &endpoint, int count)
{
    Json request{{"endpoint", endpoint}, {"silent", true}};
    if (count > 0)
        request["count"] = count;
    control("POST", "/force", request);
}

void BackendServer::drop(const std::string &endpoint, int count)
{
    Json request{{"endpoint", endpoint}, {"drop", true}};
    if (count > 0)
        request["count"] = count;
    control("POST", "/force", request);
}

void BackendServer::hold(const std::string &endpoint, int count)
{
    Json request{{"endpoint", endpoint}, {"hold", true}};
    if (count > 0)
        request["count"] = count;
    control("POST", "/force", request);
}

void BackendServer::release(int count)
{
    // release(2) sends {"count":2}; 0 or less sends an empty object.
    control("POST", "/release", count > 0 ? Json{{"count", count}} : Json::object());
}

int BackendServer::heldCount() const
{
    return state().value("held", 0);
}

int BackendServer::heldSoFar() const
{
    return state().value("heldSoFar", 0);
}

void BackendServer::clearForces()
{
    control("DELETE", "/force");
}

void BackendServer::setAutoProof(bool on)
{
    control("PUT", "/proof", {{"auto", on}});
}

BackendServer::Json BackendServer::audits() const
{
    return control("GET", "/audits");
}

BackendServer::Json BackendServer::reports() const
{
    return control("GET", "/reports");
}

BackendServer::Json BackendServer::state() const
{
    return control("GET", "/state");
}

void BackendServer::reset()
{
    control("POST", "/reset");
}

// A null body is sent as no content at all, and a reply without a body comes back as null JSON.
// "Connection: close" asks the server to end the connection, which is what ends the read when the
// reply gives no length.
BackendServer::Json BackendServer::control(const std::string &method, const std::string &path, const Json &body) const
{
    const std::string content = body.is_null() ? std::string() : body.dump();
    const PlainReply reply = plainExchange(
        controlSocket(), method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           + "Content-Length: " + std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n"
                           + content);
    if (reply.status != 200)
        throw std::runtime_error("control " + method + " " + path + " answered " + std::to_string(reply.status) + ": "
                                 + reply.body);
    return reply.body.empty() ? Json() : Json::parse(reply.body);
}

// The payload ends up as a JSON string either way: command(1, {{"a", 1}}) dumps the object to the
// text {"a":1}, while a payload that is a text already passes unchanged and is not quoted a second
// time.
BackendServer::Json BackendServer::command(int type, const Json &payload)
{
    return Json{{"type", type}, {"payload", payload.is_string() ? payload.get<std::string>() : payload.dump()}};
}

} // namespace korvena::test
