/*
 * Holds the scripted behaviour and the recorded results that all connections share, behind one
 * mutex. Tests put in tokens, verdicts, commands and forced answers; request threads take them out
 * through issueToken and the take methods, some of which use up what they return. Held answers
 * wait on a condition variable in order of arrival until releaseHeld lets them go. Parsing and
 * normalising need no shared state and are free functions. The mutex is not recursive, so a method
 * that holds it must not call another that locks it.
 */
#include "script.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace backend {

namespace {

const char *queueName(CommandQueue queue)
{
    switch (queue) {
    case CommandQueue::startup: return "startup";
    case CommandQueue::status: return "status";
    case CommandQueue::audit: return "audit";
    }
    return "";
}

Json forcedJson(const ForcedAnswer &answer)
{
    Json json{{"status", answer.status}, {"silent", answer.silent}, {"drop", answer.drop}, {"hold", answer.hold},
              {"remaining", answer.remaining}};
    json["body"] = answer.body ? Json(*answer.body) : Json(nullptr);
    return json;
}

} // namespace

std::optional<std::time_t> parseIsoTime(const std::string &text)
{
    int year, month, day, hour, minute, second, used = 0;
    // %n stores the number of characters read and is not counted in the result, so 6 means every
    // field matched and used marks where a fraction or zone may start.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6)
        return std::nullopt;
    std::size_t pos = static_cast<std::size_t>(used);
    // A fraction is skipped, not rounded: 10:00:00.999Z reads as 10:00:00.
    if (pos < text.size() && text[pos] == '.')
        for (++pos; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        }
    long offset = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int oh = 0, om = 0;
        if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2)
            return std::nullopt;
        // A zone ahead of UTC has a positive offset, which is subtracted at the end:
        // 12:00:00+02:00 gives 7200 and so 10:00:00 UTC.
        offset = (text[pos] == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
    } else if (pos < text.size() && text[pos] != 'Z') {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm takes the fields as UTC; mktime would apply the machine's own time zone.
    return timegm(&tm) - offset;
}

std::string randomUuid()
{
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    // The high half of byte 6 holds the version and the top two bits of byte 8 the variant, so
    // 0xff becomes 0x4f and 0xbf there.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

Json normaliseCommand(const Json &command)
{
    if (!command.is_object() || !command.contains("type") || !command["type"].is_number())
        throw std::invalid_argument("a command needs a numeric \"type\"");
    Json result;
    result["commandId"] = command.contains("commandId") && command["commandId"].is_string()
                              ? command["commandId"].get<std::string>()
                              : randomUuid();
    result["type"] = command["type"];
    // A missing payload becomes an empty text, while an explicit null is dumped as the text
    // "null".
    const Json payload = command.value("payload", Json(""));
    result["payload"] = payload.is_string() ? payload.get<std::string>() : payload.dump();
    result["uid"] = command.contains("uid") ? command["uid"] : Json(nullptr);
    return result;
}

std::optional<CommandQueue> commandQueueNamed(const std::string &name)
{
    for (CommandQueue queue : {CommandQueue::startup, CommandQueue::status, CommandQueue::audit})
        if (name == queueName(queue))
            return queue;
    return std::nullopt;
}

Script::Script(std::string token, std::string expiresAt)
    : m_initialToken(std::move(token)), m_initialExpiresAt(std::move(expiresAt))
{
    reset();
}

Json Script::issueToken(const std::string &uid)
{
    std::lock_guard lock(m_mutex);
    const auto own = m_cardTokens.find(uid);
    const Token &token = own == m_cardTokens.end() ? m_common : own->second;
    // Acceptance goes by this record, not by the token now set, so a later setToken does not
    // revoke what was issued. Issuing the same text again overwrites its expiry.
    m_issued[token.token] = token.expiresAt;
    return Json{{"token", token.token}, {"expiresAt", token.expiresAt}};
}

void Script::setToken(std::string token, std::string expiresAt, const std::string &uid)
{
    std::lock_guard lock(m_mutex);
    (uid.empty() ? m_common : m_cardTokens[uid]) = {std::move(token), std::move(expiresAt)};
}

bool Script::acceptsToken(const std::optional<std::string> &value) const
{
    if (!value)
        return false;
    std::lock_guard lock(m_mutex);
    const auto issued = m_issued.find(*value);
    if (issued == m_issued.end())
        return false;
    const auto expiry = parseIsoTime(issued->second);
    // The comparison includes the expiry second itself.
    return !expiry || std::time(nullptr) <= *expiry;
}

void Script::setDefaultVerdict(int status)
{
    std::lock_guard lock(m_mutex);
    m_defaultVerdict = status;
}

// An empty list erases the entry instead of storing an empty queue, because takeVerdict calls
// front() on whatever entry it finds.
void Script::setVerdicts(const std::string &invoiceNumber, std::vector<int> statuses)
{
    std::lock_guard lock(m_mutex);
    if (statuses.empty())
        m_verdicts.erase(invoiceNumber);
    else
        m_verdicts[invoiceNumber] = std::deque<int>(statuses.begin(), statuses.end());
}

int Script::takeVerdict(const std::string &invoiceNumber, bool opened)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_verdicts.find(invoiceNumber);
    if (it == m_verdicts.end())
        return opened ? m_defaultVerdict : 0;
    const int status = it->second.front();
    // The last status is kept: a script of {1, 4} answers 1, then 4 on every later call.
    if (it->second.size() > 1)
        it->second.pop_front();
    return status;
}

Json Script::queueCommands(CommandQueue queue, const Json &commands)
{
    // Everything is normalised before the queue is touched, so one bad command in an array throws
    // with none of them queued.
    Json added = Json::array();
    if (commands.is_array())
        for (const Json &command : commands)
            added.push_back(normaliseCommand(command));
    else
        added.push_back(normaliseCommand(commands));
    std::lock_guard lock(m_mutex);
    for (const Json &command : added)
        m_queues[queue].push_back(command);
    return added;
}

Json Script::takeCommands(CommandQueue queue)
{
    std::lock_guard lock(m_mutex);
    Json taken = std::exchange(m_queues[queue], Json::array());
    // The first use of a queue creates its map entry as a JSON null, which callers must see as an
    // empty array.
    return taken.is_null() ? Json::array() : taken;
}

void Script::force(const std::string &endpoint, ForcedAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_forced[endpoint].push_back(std::move(answer));
}

void Script::clearForces()
{
    std::lock_guard lock(m_mutex);
    m_forced.clear();
}

std::optional<ForcedAnswer> Script::takeForced(const std::string &endpoint)
{
    std::lock_guard lock(m_mutex);
    // The endpoint's own forced answers go before those for "*", and one call uses up at most one
    // of the two.
    for (const std::string &key : {endpoint, std::string("*")}) {
        const auto it = m_forced.find(key);
        if (it == m_forced.end() || it->second.empty())
            continue;
        // Copied before the countdown, since pop_front destroys the original. With remaining 2 the
        // first call leaves 1 and the second removes the entry; a negative count never runs down,
        // so it blocks the entries queued behind it.
        ForcedAnswer answer = it->second.front();
        if (answer.remaining > 0 && --it->second.front().remaining == 0)
            it->second.pop_front();
        return answer;
    }
    return std::nullopt;
}

bool Script::waitForRelease(std::chrono::seconds limit)
{
    std::unique_lock lock(m_mutex);
    // The ticket is this request's place in the order of arrival. Ticket 0 is free once
    // m_releasedUpTo reaches 1. wait_for gives up the mutex while it waits, so other calls go on,
    // and holds it again for the decrement.
    const std::uint64_t ticket = m_arrivals++;
    ++m_held;
    const bool released = m_released.wait_for(lock, limit, [&] { return m_releasedUpTo > ticket; });
    --m_held;
    return released;
}

void Script::releaseHeld(int count)
{
    {
        std::lock_guard lock(m_mutex);
        // With 5 arrivals and 2 released, a count of 2 gives 4 and frees tickets 2 and 3. The cap
        // at m_arrivals keeps a large count from releasing requests that have yet to arrive.
        m_releasedUpTo = count > 0 ? std::min(m_arrivals, m_releasedUpTo + static_cast<std::uint64_t>(count)) : m_arrivals;
    }
    // All waiters are woken because each checks its own ticket; waking just one could pick a
    // request that is not released yet.
    m_released.notify_all();
}

void Script::setAutoProof(bool on)
{
    std::lock_guard lock(m_mutex);
    m_autoProof = on;
}

bool Script::autoProof() const
{
    std::lock_guard lock(m_mutex);
    return m_autoProof;
}

void Script::recordAudit(Json audit)
{
    std::lock_guard lock(m_mutex);
    m_audits.push_back(std::move(audit));
}

void Script::recordReport(Json report)
{
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
}

Json Script::audits() const
{
    std::lock_guard lock(m_mutex);
    return m_audits;
}

Json Script::reports() const
{
    std::lock_guard lock(m_mutex);
    return m_reports;
}

// Built under a single lock, so the parts of the snapshot belong to the same moment.
Json Script::state() const
{
    std::lock_guard lock(m_mutex);
    Json state;
    state["token"] = {{"token", m_common.token}, {"expiresAt", m_common.expiresAt}};
    Json cardTokens = Json::object();
    for (const auto &[uid, token] : m_cardTokens)
        cardTokens[uid] = {{"token", token.token}, {"expiresAt", token.expiresAt}};
    state["cardTokens"] = cardTokens;
    state["defaultVerdict"] = m_defaultVerdict;
    Json verdicts = Json::object();
    for (const auto &[number, statuses] : m_verdicts)
        verdicts[number] = Json(std::vector<int>(statuses.begin(), statuses.end()));
    state["verdicts"] = verdicts;
    Json queues = Json::object();
    for (CommandQueue queue : {CommandQueue::startup, CommandQueue::status, CommandQueue::audit}) {
        // find is used because operator[] would insert an entry, which a const method cannot do.
        const auto it = m_queues.find(queue);
        queues[queueName(queue)] = it == m_queues.end() ? Json::array() : it->second;
    }
    state["commands"] = queues;
    Json forced = Json::object();
    for (const auto &[endpoint, answers] : m_forced) {
        Json list = Json::array();
        for (const ForcedAnswer &answer : answers)
            list.push_back(forcedJson(answer));
        forced[endpoint] = list;
    }
    state["forced"] = forced;
    state["autoProof"] = m_autoProof;
    state["held"] = m_held;
    state["heldSoFar"] = m_arrivals;
    return state;
}

// The arrival and release counters are left alone too: requests still waiting hold tickets from
// that numbering, and starting again at 0 would leave them waiting for a count far ahead.
void Script::reset()
{
    std::lock_guard lock(m_mutex);
    m_common = {m_initialToken, m_initialExpiresAt};
    m_cardTokens.clear();
    m_defaultVerdict = 4;
    m_verdicts.clear();
    m_queues.clear();
    m_forced.clear();
    m_autoProof = true;
    m_audits = Json::array();
    m_reports = Json::array();
}

} // namespace backend
