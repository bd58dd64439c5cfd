#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace backend {

using Json = nlohmann::ordered_json;

// The endpoints a test can script, by the names the control port uses.
inline constexpr const char *endpointNames[] = {"token", "audit", "audit-proof", "status", "commands",
                                                "command-report"};

// An answer given instead of the endpoint's own: a status (with a body), or none at all.
struct ForcedAnswer
{
    int status = 500;
    std::optional<std::string> body; // absent: {"message": "Forced"}
    bool silent = false;             // read the request, never answer
    bool drop = false;               // read the request, close the connection unanswered
    bool hold = false;               // the endpoint's own answer, once the test releases it
    bool reset = false;              // half of the answer, then the connection reset (no close_notify)
    bool renegotiate = false;        // the endpoint's own answer after asking for a new handshake
    std::size_t padTo = 0;           // the body padded with blanks to this many bytes (JSON stays JSON)
    int remaining = -1;              // requests it serves; -1 until cleared
};

enum class CommandQueue { startup, status, audit };

// What the test server answers: everything a test scripts, shared by all connections.
class Script
{
public:
    Script(std::string token, std::string expiresAt);

    // The token endpoint's answer for the card of that UID (its certificate's serial number): its
    // own token when one was set for it, else the common one. Accepted from now on until its expiry.
    Json issueToken(const std::string &uid);
    // uid empty: the common token.
    void setToken(std::string token, std::string expiresAt, const std::string &uid = {});
    // A header value of an issued token whose expiry has not passed (one that does not read
    // never passes).
    [[nodiscard]] bool acceptsToken(const std::optional<std::string> &value) const;

    void setDefaultVerdict(int status);
    // The verdicts for one invoice number, in turn; the last one stays.
    void setVerdicts(const std::string &invoiceNumber, std::vector<int> statuses);
    // Without a scripted verdict: the default, or 0 when the package did not open.
    int takeVerdict(const std::string &invoiceNumber, bool opened);

    // Appends commands (an object or an array); a missing id gets a UUID. Returns them as queued.
    Json queueCommands(CommandQueue queue, const Json &commands);
    // All queued commands of that queue, which is then empty.
    Json takeCommands(CommandQueue queue);

    // endpoint is one of endpointNames or "*" for all of them.
    void force(const std::string &endpoint, ForcedAnswer answer);
    void clearForces();
    std::optional<ForcedAnswer> takeForced(const std::string &endpoint);

    // A held answer waits until it is released (or for the limit), in the order of arrival;
    // true when released. "held" in the state counts those waiting.
    [[nodiscard]] bool waitForRelease(std::chrono::seconds limit);
    // The count longest held, or all of them (count 0).
    void releaseHeld(int count);

    void setAutoProof(bool on);
    [[nodiscard]] bool autoProof() const;

    void recordAudit(Json audit);
    void recordReport(Json report);
    [[nodiscard]] Json audits() const;
    [[nodiscard]] Json reports() const;
    [[nodiscard]] Json state() const;

    // Back to the start-up script; issued tokens stay valid.
    void reset();

private:
    mutable std::mutex m_mutex;
    std::string m_initialToken, m_initialExpiresAt;
    struct Token
    {
        std::string token, expiresAt;
    };
    Token m_common;
    std::map<std::string, Token> m_cardTokens; // by UID
    std::map<std::string, std::string> m_issued; // token -> expiresAt
    int m_defaultVerdict = 4;
    std::map<std::string, std::deque<int>> m_verdicts;
    std::map<CommandQueue, Json> m_queues;
    std::map<std::string, std::deque<ForcedAnswer>> m_forced;
    bool m_autoProof = true;
    std::condition_variable m_released;
    std::uint64_t m_arrivals = 0;   // held requests so far
    std::uint64_t m_releasedUpTo = 0; // those before it are released
    int m_held = 0;
    Json m_audits = Json::array();
    Json m_reports = Json::array();
};

// Seconds since the epoch of an ISO-8601 time ("Z", an offset, or none for UTC).
std::optional<std::time_t> parseIsoTime(const std::string &text);
// A random UUID, version 4, lower case.
std::string randomUuid();
// A command as the back end sends it: {"commandId", "type", "payload", "uid"}; a payload that is
// not a text is sent as its JSON text. Throws std::invalid_argument without a numeric type.
Json normaliseCommand(const Json &command);
std::optional<CommandQueue> commandQueueNamed(const std::string &name);

} // namespace backend
