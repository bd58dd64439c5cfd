/*
 * Turns method calls into one-line text commands on a Unix socket. The methods that talk to the
 * card build a line and pass it to request(), which opens a new connection, sends the line, reads
 * up to the first newline and returns the payload or throws. Since no connection is kept, the
 * object holds just the socket path. Bytes travel as hexadecimal text; the log and the state come
 * back as JSON.
 */
#include "support/virtual_card_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvena::testing {

std::string toHex(const std::vector<std::uint8_t> &bytes)
{
    std::string text;
    // Two digits and the terminator. The padding matters: 0x0a must become "0a", because fromHex
    // reads fixed pairs.
    char pair[3];
    for (const std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Blanks are dropped before the parity check, so "90 00" gives 0x90 and 0x00, while "900" throws
// std::invalid_argument.
std::vector<std::uint8_t> fromHex(const std::string &hex)
{
    std::string digits;
    for (const char c : hex)
        if (c != ' ')
            digits += c;
    if (digits.size() % 2)
        throw std::invalid_argument("odd number of hexadecimal digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

VirtualCardControl::VirtualCardControl(std::filesystem::path socketPath)
    : m_socketPath(std::move(socketPath))
{
}

std::string VirtualCardControl::request(const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the field leaves the last zero of the cleared structure
    // as terminator.
    std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("virtual card control: cannot connect to " + m_socketPath.string());
    }
    const std::string out = line + "\n";
    std::string reply;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program. A failed or partial send leaves the reply empty and so ends in the "no reply"
    // exception.
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        char buffer[65536];
        // A reply can arrive in several pieces; the newline marks its end, not the size of one
        // recv().
        while (reply.find('\n') == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto end = reply.find('\n');
    if (end == std::string::npos)
        throw std::runtime_error("virtual card control: no reply to " + line);
    reply.resize(end);
    // A bare "ok" gives an empty payload and "ok inserted" gives "inserted"; other replies are
    // thrown together with the request line.
    if (reply == "ok")
        return {};
    if (reply.rfind("ok ", 0) == 0)
        return reply.substr(3);
    throw std::runtime_error("virtual card control: " + line + ": " + reply);
}

void VirtualCardControl::handOverTo(const VirtualCardControl &other)
{
    request("hand-over to=" + other.socketPath().string());
}

// Instruction 0xA4 with status 0x6A82 and the default count becomes "script ins=a4 sw=6a82
// count=1". The class and the data are added only when given.
void VirtualCardControl::scriptStatus(int ins, std::uint16_t sw, int count, std::optional<int> cla,
                                      const std::vector<std::uint8_t> &data)
{
    char line[128];
    std::snprintf(line, sizeof line, "script ins=%02x sw=%04x count=%d", ins, sw, count);
    std::string text = line;
    if (cla) {
        std::snprintf(line, sizeof line, " cla=%02x", *cla);
        text += line;
    }
    // Appended to the string, not formatted into the fixed buffer, because the data can be of any
    // length.
    if (!data.empty())
        text += " data=" + toHex(data);
    request(text);
}

void VirtualCardControl::splitAnswers(int size)
{
    request("chunk size=" + std::to_string(size));
}

// The length is sent in hexadecimal: 16 goes out as le=10. Without one the field is left out.
void VirtualCardControl::wrongLengthOnce(int ins, std::optional<int> le)
{
    char line[64];
    if (le)
        std::snprintf(line, sizeof line, "wrong-length ins=%02x le=%02x", ins, *le);
    else
        std::snprintf(line, sizeof line, "wrong-length ins=%02x", ins);
    request(line);
}

void VirtualCardControl::clearHooks()
{
    request("clear-hooks");
}

void VirtualCardControl::setPace(double answerMs, double signatureMs)
{
    request("pace answer=" + std::to_string(answerMs) + " signature=" + std::to_string(signatureMs));
}

void VirtualCardControl::setPkiPace(double ms)
{
    request("pace pki=" + std::to_string(ms));
}

// Each element of the JSON array holds a command and its answer as hexadecimal strings; their
// order is kept.
std::vector<VirtualCardControl::LoggedApdu> VirtualCardControl::log()
{
    std::vector<LoggedApdu> entries;
    for (const auto &entry : nlohmann::ordered_json::parse(request("log")))
        entries.push_back({fromHex(entry["command"].get<std::string>()), fromHex(entry["answer"].get<std::string>())});
    return entries;
}

void VirtualCardControl::clearLog()
{
    request("clear-log");
}

void VirtualCardControl::remove()
{
    request("remove");
}

void VirtualCardControl::insert()
{
    request("insert");
}

// False means the card replied with something else; a card that cannot be reached throws.
bool VirtualCardControl::isInserted()
{
    return request("ping") == "inserted";
}

nlohmann::ordered_json VirtualCardControl::state()
{
    return nlohmann::ordered_json::parse(request("state"));
}

void VirtualCardControl::setVersion(const std::string &version)
{
    request("version " + version);
}

void VirtualCardControl::set(const std::string &key, const std::string &valueJson)
{
    // Blanks separate the fields of a request line and a newline ends it, so JSON must be compact:
    // [1,2] passes, [1, 2] throws before anything is sent.
    if (valueJson.find_first_of(" \n") != std::string::npos)
        throw std::invalid_argument("state values must not contain blanks");
    request("set " + key + "=" + valueJson);
}

} // namespace korvena::testing
