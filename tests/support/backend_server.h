#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvena::test {

// A token's expiry as the back end writes it: UTC, `from` from now.
[[nodiscard]] std::string isoIn(std::chrono::seconds from);

// The back-end test server (tools/backend_server) on loopback, scripted through its control socket
// (a file, so it is reached also when the server runs in another network namespace). It is
// stopped by its pid when the object goes.
class BackendServer
{
public:
    using Json = nlohmann::ordered_json;

    struct Options
    {
        std::filesystem::path cert{}; // empty: the PKI's server certificate for "localhost"
        std::filesystem::path key{};
        std::filesystem::path pkiDir{}; // CA, server and back-end keys; empty: the build's test PKI
        int port = 0;               // 0: a free one
        std::string token{};        // empty: the server's default
        std::string expiresAt{};
        Json startupCommands = nullptr; // commands for the start-up fetch
        // A command the server is started through, e.g. {"ip", "netns", "exec", name} or
        // {"nsenter", "--net=/proc/<pid>/ns/net"}, to serve the loopback of another network
        // namespace (whose "lo" must be up); it must exec the server in place (no fork), so that
        // the pid stays the server's.
        std::vector<std::string> launcher{};
    };
    explicit BackendServer(Options options);
    BackendServer() : BackendServer(Options{}) {}
    ~BackendServer();
    BackendServer(const BackendServer &) = delete;
    BackendServer &operator=(const BackendServer &) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] int controlPort() const { return m_controlPort; }
    [[nodiscard]] std::string controlSocket() const;
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    // "https://<host>:<port>" followed by path.
    [[nodiscard]] std::string url(const std::string &path = {}, const std::string &host = "localhost") const;

    // The request log: every request so far, oldest first.
    [[nodiscard]] std::vector<Json> requests() const;
    // Those for one endpoint ("token", "audit", "audit-proof", "status", "commands", "command-report").
    [[nodiscard]] std::vector<Json> requestsTo(const std::string &endpoint) const;
    // Waits until the log holds at least count requests for the endpoint ("" for any); polls the
    // log, so it returns as soon as they are there. False on time-out.
    bool waitForRequests(const std::string &endpoint, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clearLog();
    static std::vector<std::pair<std::string, std::string>> headersOf(const Json &request);

    // The bytes that /raw/<name> and /raw-open/<name> answer.
    void setAnswer(const std::string &name, const std::string &bytes);

    // uid: only for the card whose certificate has that serial number; empty: for every card.
    void setToken(const std::string &token, const std::string &expiresAt, const std::string &uid = {});
    void setDefaultVerdict(int status);
    // The verdicts for one invoice, one per submission; the last one stays.
    void setVerdicts(const std::string &invoiceNumber, const std::vector<int> &statuses);
    // Command queues; each takes a command object or an array and returns them with their ids.
    Json queueStartupCommands(const Json &commands);
    Json queueStatusCommands(const Json &commands);
    Json queueAuditCommands(const Json &commands);
    // endpoint: one of the names above or "*". count 0: until clearForces.
    void force(const std::string &endpoint, int status, std::optional<std::string> body = {}, int count = 0);
    // Any forced answer: the keys of the control port's /force but "endpoint" and "count".
    void forceAnswer(const std::string &endpoint, Json answer, int count = 0);
    void silence(const std::string &endpoint = "*", int count = 0);
    // The endpoint closes the connection unanswered, for count requests or until cleared.
    void drop(const std::string &endpoint = "*", int count = 0);
    // The endpoint answers only after release(), for count requests or until cleared.
    void hold(const std::string &endpoint, int count = 0);
    // The count longest held (all: 0).
    void release(int count = 0);
    // Requests held now, and held since the start.
    [[nodiscard]] int heldCount() const;
    [[nodiscard]] int heldSoFar() const;
    void clearForces();
    // Whether a proof of audit is answered by a signed type-5 command with the next status call.
    void setAutoProof(bool on);

    // The audit packages received: {"invoiceNumber", "invoice" (decrypted text), "error", "status"}.
    [[nodiscard]] Json audits() const;
    // The command reports: {"commandId", "success", "body"}.
    [[nodiscard]] Json reports() const;
    [[nodiscard]] Json state() const;
    void reset();

    // One control request; throws std::runtime_error unless it is answered 200.
    Json control(const std::string &method, const std::string &path, const Json &body = nullptr) const;

    // A command as a test scripts it; a payload that is not a text is sent as its JSON text.
    static Json command(int type, const Json &payload);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_controlPort = 0;
};

} // namespace korvena::test
