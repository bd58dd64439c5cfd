/*
 * Answers the text requests through which a test steers the emulated card. handle splits a line
 * into a verb and its words, then changes the card's hooks, pace or log, calls one of the link's
 * callbacks, or rebuilds the state by way of its JSON form. The helpers report bad arguments by
 * throwing, and the one catch in handle turns that into an "error" reply. The card and the keys
 * are held by reference and have to outlive the Control.
 */
#include "control.h"

#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vcard {
namespace {

using korvena::Json;

struct Request
{
    std::string verb;
    std::vector<std::string> words;
    std::map<std::string, std::string> values;
};

// Words are cut at whitespace, so a value cannot hold a blank. The first "=" ends the key: "a=b=c"
// gives key "a" and value "b=c". A repeated key keeps its last value, and an empty line gives an
// empty verb, which handle answers as unknown.
Request split(const std::string &line)
{
    Request request;
    std::istringstream in(line);
    in >> request.verb;
    std::string word;
    while (in >> word) {
        request.words.push_back(word);
        const auto equals = word.find('=');
        if (equals != std::string::npos)
            request.values[word.substr(0, equals)] = word.substr(equals + 1);
    }
    return request;
}

// Base 16 whether or not the text has a 0x prefix: "10" and "0x10" both give 16. A missing key or
// a text that does not start as a number throws std::invalid_argument.
int hexValue(const Request &r, const std::string &key)
{
    const auto it = r.values.find(key);
    if (it == r.values.end())
        throw std::invalid_argument("missing " + key);
    return static_cast<int>(std::stoul(it->second, nullptr, 16));
}

// Keeps "not given" apart from zero: without cla the field stays unset, while cla=00 sets it to 0.
std::optional<int> optionalHex(const Request &r, const std::string &key)
{
    if (!r.values.count(key))
        return std::nullopt;
    return hexValue(r, key);
}

int decimalValue(const Request &r, const std::string &key, int fallback)
{
    const auto it = r.values.find(key);
    return it == r.values.end() ? fallback : std::stoi(it->second);
}

} // namespace

Control::Control(VirtualCard &card, CardKeys &keys, std::filesystem::path statePath, Link link)
    : m_card(card)
    , m_keys(keys)
    , m_statePath(std::move(statePath))
    , m_link(std::move(link))
{
}

std::string Control::handle(const std::string &line)
{
    try {
        const Request r = split(line);
        Hooks &hooks = m_card.hooks();
        if (r.verb == "ping")
            return m_link.isInserted() ? "ok inserted" : "ok removed";
        if (r.verb == "script") {
            Hooks::Scripted s;
            s.ins = hexValue(r, "ins");
            s.sw = static_cast<std::uint16_t>(hexValue(r, "sw"));
            s.cla = optionalHex(r, "cla");
            s.count = decimalValue(r, "count", 1);
            if (r.values.count("data"))
                s.data = fromHex(r.values.at("data"));
            hooks.scripted.push_back(s);
            return "ok";
        }
        if (r.verb == "chunk") {
            // A bare "chunk" counts as size 0 and so turns the splitting off.
            hooks.chunkSize = decimalValue(r, "size", 0);
            return "ok";
        }
        if (r.verb == "wrong-length") {
            hooks.wrongLength.emplace_back(hexValue(r, "ins"), optionalHex(r, "le"));
            return "ok";
        }
        if (r.verb == "pace") {
            // Milliseconds, fractions allowed; a value left out keeps its setting.
            auto micros = [&r](const std::string &key, std::chrono::microseconds current) {
                const auto it = r.values.find(key);
                if (it == r.values.end())
                    return current;
                const double ms = std::stod(it->second);
                // Written as a negated range so that NaN is refused too: stod accepts "nan", and
                // every comparison with it is false.
                if (!(ms >= 0 && ms <= 60'000))
                    throw std::invalid_argument(key + " must be 0 to 60000 ms");
                return std::chrono::microseconds(std::llround(ms * 1000));
            };
            Pace &pace = m_card.pace();
            // All three values are converted before the assignment, so a bad one throws and leaves
            // the old pace whole.
            pace = Pace{micros("answer", pace.answer), micros("signature", pace.signature), micros("pki", pace.pki)};
            return "ok";
        }
        if (r.verb == "clear-hooks") {
            hooks = Hooks{};
            return "ok";
        }
        if (r.verb == "log") {
            Json entries = Json::array();
            for (const auto &entry : m_card.log())
                entries.push_back(Json{{"command", toHex(entry.command)}, {"answer", toHex(entry.answer)}});
            return "ok " + korvena::writeJson(entries);
        }
        if (r.verb == "clear-log") {
            m_card.log().clear();
            return "ok";
        }
        if (r.verb == "remove") {
            m_link.remove();
            return "ok";
        }
        if (r.verb == "insert") {
            m_link.insert();
            return "ok";
        }
        if (r.verb == "hand-over") {
            const auto to = r.values.find("to");
            if (to == r.values.end())
                throw std::invalid_argument("missing to");
            const std::string failure = m_link.handOver(to->second);
            return failure.empty() ? "ok" : "error " + failure;
        }
        if (r.verb == "state")
            return "ok " + korvena::writeJson(m_card.state().toJson());
        if (r.verb == "version" || r.verb == "set") {
            // The changes go into a JSON copy first; the live state stays as it is until the copy
            // has passed every check below.
            Json json = m_card.state().toJson();
            if (r.verb == "version") {
                if (r.words.size() != 1)
                    throw std::invalid_argument("version X.Y.Z");
                json["version"] = r.words.front();
            } else {
                for (const auto &[key, text] : r.values) {
                    // toJson writes empty optionals as null, so their keys are found here as well,
                    // and only names it does not write are refused.
                    if (!json.contains(key))
                        throw std::invalid_argument("no state field " + key);
                    // Parsing without exceptions: limit=500 becomes a number, while version=3.1.1
                    // is not JSON and stays a text. A text made of digits needs its quotes, as in
                    // pin="1234", since a bare 1234 is a number and fromJson then throws.
                    Json value = Json::parse(text, nullptr, false);
                    json[key] = value.is_discarded() ? Json(text) : value;
                }
            }
            CardState state = CardState::fromJson(json);
            CardKeys keys = CardKeys::load(state); // refuse key paths that do not load
            // Nothing live has changed before this point, so a bad value or key file leaves the
            // card running as before. Assigning into the existing object keeps the address that
            // main gave the card valid.
            m_keys = std::move(keys);
            m_card.state() = std::move(state);
            m_card.state().save(m_statePath);
            return "ok";
        }
        return "error unknown request " + r.verb;
    } catch (const std::exception &e) {
        return std::string("error ") + e.what();
    }
}

} // namespace vcard
