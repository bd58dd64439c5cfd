// virtual_card: a fiscal smart card with a PKI applet, attached to pcscd through the vpcd driver.
//
// virtual_card --state FILE [--port P] [--host ADDR] [--control SOCKET] [--pid-file FILE]
//              [--pki DIR] [--version X.Y.Z] [--pin DIGITS] [--exit-with PID] [--stop-also PID]
//              [--answer-ms MS] [--signature-ms MS]
//
// The state file is created from the defaults, the keys in --pki and --version/--pin when missing.
// --answer-ms and --signature-ms set the card's pace (see Pace; also the control request "pace").
// --exit-with: leave (and SIGTERM the --stop-also process) once PID is gone, so a crashed test
// leaves nothing running.

#include "card_keys.h"
#include "card_state.h"
#include "control.h"
#include "virtual_card.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <cmath>

namespace {

using namespace vcard;

// The handler may interrupt any code, so it does nothing but set this flag; the main loop tests it
// once per round.
volatile sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

struct Options
{
    std::string host = "127.0.0.1";
    // 35963 in decimal.
    int port = 0x8C7B;
    std::string statePath;
    std::string controlPath;
    std::string pidFile;
    std::string pkiDir;
    std::string version;
    std::string pin;
    pid_t exitWith = 0;
    pid_t stopAlso = 0;
    double answerMs = 0;
    double signatureMs = 0;
};

// The link to vpcd: 2-byte big-endian length + payload, both ways.
class VpcdLink
{
public:
    VpcdLink(const Options &options, VirtualCard &card, const std::filesystem::path &statePath)
        : m_options(options)
        , m_card(card)
        , m_statePath(statePath)
    {
    }

    // -1 while no connection is open.
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool isConnected() const { return m_fd >= 0; }
    // Whether the main loop may connect by itself. Removing the card and handing it over clear the
    // flag, or else the loop would be back in the reader at its next attempt; inserting and
    // adopting set it.
    bool wanted = true;

    // One attempt that gives up silently. The main loop calls again while the card is wanted, so
    // vpcd may start after the card or be restarted.
    void tryConnect()
    {
        if (m_fd >= 0 || !wanted)
            return;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(m_options.port));
        inet_pton(AF_INET, m_options.host.c_str(), &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd);
            return;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
        // Bytes left from an earlier connection would otherwise be read as the length of the first
        // new frame.
        m_input.clear();
        m_card.clearRam();
        std::fprintf(stderr, "virtual_card: connected to vpcd on port %d\n", m_options.port);
    }

    // Can be called without a connection, and then only clears the card's RAM. It leaves wanted
    // alone, so after a lost connection the main loop tries again unless the caller has cleared
    // the flag.
    void disconnect()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
            std::fprintf(stderr, "virtual_card: disconnected\n");
        }
        m_card.clearRam();
    }

    // The reader connection passes to the card listening on `socket` (its control socket), open
    // all along: vpcd, hence pcscd, sees the same card present throughout. Empty, or why not.
    std::string handOver(const std::string &socket)
    {
        if (m_fd < 0)
            return "not in a reader";
        const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path also needs room for the terminating zero that strcpy writes, so a name exactly
        // as long as the array is refused too.
        if (peer < 0 || socket.size() >= sizeof address.sun_path) {
            if (peer >= 0)
                ::close(peer);
            return "bad socket " + socket;
        }
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(peer);
            return "cannot reach " + socket;
        }
        // What vpcd sent that this card has not handled yet goes along.
        std::string line = "adopt pending=";
        static const char digits[] = "0123456789abcdef";
        // Two digits per byte, high half first: 0xA4 becomes "a4". The receiver turns them back
        // into bytes with fromHex.
        for (const std::uint8_t b : m_input) {
            line += digits[b >> 4];
            line += digits[b & 15];
        }
        line += "\n";
        iovec part{line.data(), line.size()};
        // CMSG_SPACE counts the padding after the one descriptor, while CMSG_LEN below gives the
        // length without it. The alignment is needed because the buffer is accessed as a cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        // The kernel gives the receiver its own descriptor for the same open socket, so m_fd stays
        // usable here until it is closed below.
        std::memcpy(CMSG_DATA(header), &m_fd, sizeof(int));
        std::string reply;
        // When the line does not go out whole, reply stays empty and the check below reports the
        // hand-over as failed.
        if (sendmsg(peer, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[256];
            // The reply may come in pieces, so reading goes on to the newline or until the other
            // side closes. This card handles nothing else meanwhile.
            while (reply.find('\n') == std::string::npos) {
                const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(peer);
        // On failure m_fd and m_input are untouched, so this card goes on serving the reader.
        if (reply.rfind("ok", 0) != 0)
            return "the other card did not take the connection: " + reply;
        // Closed here only: the other card holds it open, so vpcd sees nothing.
        ::close(m_fd);
        m_fd = -1;
        m_input.clear();
        // Keeps the main loop from opening a fresh connection to vpcd, which would put this card
        // back into a reader.
        wanted = false;
        m_card.clearRam();
        std::fprintf(stderr, "virtual_card: reader connection handed over\n");
        return {};
    }

    // Takes over a reader connection handed over by another card.
    void adopt(int fd, Bytes pending)
    {
        // A card holds one reader connection at a time, so the one it had gives way to the new
        // one.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
        wanted = true;
        m_input = std::move(pending);
        m_card.clearRam();
        std::fprintf(stderr, "virtual_card: took over a reader connection\n");
        // The pending bytes have already been read from the socket, so poll would not report them;
        // a complete command among them has to be answered now.
        handleInput();
    }

    void onReadable()
    {
        // Without the quick ACK every exchange waits for the delayed ACK of the other side.
        const int one = 1;
        // Linux can leave quick ACK mode again by itself, so the option is set before each read
        // and not just once on connecting.
        setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        // Larger than the biggest frame, 2 + 65535 = 65537 bytes, though a frame may still arrive
        // over several reads.
        std::uint8_t buffer[70000];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        // Zero means vpcd closed the connection. An interrupted or empty read is no loss, and the
        // next poll comes back to it.
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            disconnect();
            return;
        }
        m_input.insert(m_input.end(), buffer, buffer + n);
        handleInput();
    }

private:
    // TCP keeps no message borders, so a read may end inside a frame or hold several. From 00 01
    // 04 00 05 the message 04 is handled, and 00 05 waits for its five bytes. The descriptor is
    // tested each time because sending an answer can end in disconnect.
    void handleInput()
    {
        while (m_fd >= 0 && m_input.size() >= 2) {
            // High byte first: 01 02 gives 256 + 2 = 258.
            const std::size_t length = m_input[0] << 8 | m_input[1];
            if (m_input.size() < 2 + length)
                break;
            const Bytes message(m_input.begin() + 2, m_input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
            m_input.erase(m_input.begin(), m_input.begin() + 2 + static_cast<std::ptrdiff_t>(length));
            handle(message);
        }
    }

    // A message of one byte is a control code from vpcd, anything longer is a command for the
    // card. Only the request for the ATR among the control codes gets an answer; the power codes
    // and the reset just clear the card's RAM.
    void handle(const Bytes &message)
    {
        if (message.size() == 1) {
            switch (message[0]) {
            case 0x00: // power off
            case 0x01: // power on
            case 0x02: // reset
                m_card.clearRam();
                return;
            case 0x04:
                send(m_card.atr());
                return;
            default:
                return;
            }
        }
        if (message.empty())
            return;
        // The pace counts from the command's arrival, so the card's own work is inside it. The
        // loop waits here like a busy card; the answer still goes out in one write.
        const auto due = std::chrono::steady_clock::now() + m_card.answerDelay(message);
        const Bytes answer = m_card.transmit(message);
        // Saved before the answer leaves, so the reader does not see a result whose state is still
        // unwritten. A failed save is only logged, and the answer still goes out.
        if (m_card.takeDirty()) {
            try {
                m_card.state().save(m_statePath);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "virtual_card: %s\n", e.what());
            }
        }
        // Returns at once when the work took longer than the pace. With a delay of 100 ms and 30
        // ms of work it sleeps for the remaining 70 ms.
        std::this_thread::sleep_until(due);
        send(answer);
    }

    void send(const Bytes &payload)
    {
        // Length and payload in one write: split writes cost a delayed ACK each.
        Bytes frame;
        frame.reserve(payload.size() + 2);
        // High byte first, as handleInput reads it: 258 bytes give 01 02. The payload has to stay
        // within 65535 bytes for its length to fit.
        frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        frame.push_back(static_cast<std::uint8_t>(payload.size()));
        frame.insert(frame.end(), payload.begin(), payload.end());
        std::size_t written = 0;
        // The socket may take only part of the frame, so the loop goes on from the first unsent
        // byte; stopping early would shift every later frame for vpcd.
        while (written < frame.size()) {
            const ssize_t n = ::send(m_fd, frame.data() + written, frame.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                disconnect();
                return;
            }
            written += static_cast<std::size_t>(n);
        }
    }

    const Options &m_options;
    VirtualCard &m_card;
    std::filesystem::path m_statePath;
    int m_fd = -1;
    Bytes m_input;
};

// Returns the listening socket, or -1 on failure. Any file already at the path is removed first,
// because bind refuses a name that exists, such as one left by a killed run.
int listenUnix(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each option takes a value, so the arguments are read in pairs and a last option without one is
// refused. False leads to the usage text; --state is the only option that must be given.
bool parseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--state")
            o.statePath = value;
        else if (arg == "--port")
            o.port = std::stoi(value);
        else if (arg == "--host")
            o.host = value;
        else if (arg == "--control")
            o.controlPath = value;
        else if (arg == "--pid-file")
            o.pidFile = value;
        else if (arg == "--pki")
            o.pkiDir = value;
        else if (arg == "--version")
            o.version = value;
        else if (arg == "--pin")
            o.pin = value;
        else if (arg == "--exit-with")
            o.exitWith = std::stoi(value);
        else if (arg == "--stop-also")
            o.stopAlso = std::stoi(value);
        else if (arg == "--answer-ms")
            o.answerMs = std::stod(value);
        else if (arg == "--signature-ms")
            o.signatureMs = std::stod(value);
        else
            return false;
    }
    return !o.statePath.empty();
}

// An existing state file wins, and --pki, --version and --pin then have no effect. Otherwise the
// new state is saved at once, so the next start finds it.
CardState initialState(const Options &o)
{
    if (std::filesystem::exists(o.statePath))
        return CardState::load(o.statePath);
    CardState state;
    // The paths are stored as --pki gave them, so a relative directory stays relative in the state
    // file and depends on the working directory of later runs.
    const std::filesystem::path pki = o.pkiDir;
    state.fiscalCertificate = pki / "fiscal.der";
    state.fiscalKey = pki / "fiscal.key.pem";
    state.backendPublicKey = pki / "backend.pub.pem";
    state.pkiCertificate = pki / "pki.der";
    state.pkiKey = pki / "pki.key.pem";
    if (!o.version.empty())
        state.version = o.version;
    if (!o.pin.empty())
        state.pin = o.pin;
    state.save(o.statePath);
    return state;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: virtual_card --state FILE [--port P] [--host ADDR] [--control SOCKET] "
                             "[--pid-file FILE] [--pki DIR] [--version X.Y.Z] [--pin DIGITS] [--exit-with PID] "
                             "[--stop-also PID] [--answer-ms MS] [--signature-ms MS]\n");
        // 2 stands for bad usage, 1 for a failure while starting or running, 0 for an ordered
        // stop.
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // The flags stay zero, so without SA_RESTART a signal breaks off a blocking call and the loop
    // gets to see stopRequested.
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    try {
        CardState state = initialState(options);
        // Loaded before the state is moved into the card, as the moved-from object can no longer
        // be relied on. The keys are declared ahead of the card, which gets their address, and so
        // are destroyed after it.
        CardKeys keys = CardKeys::load(state);
        VirtualCard card(std::move(state), &keys);
        // Whole microseconds from fractional milliseconds: 2.5 becomes 2500.
        card.pace().answer = std::chrono::microseconds(std::llround(options.answerMs * 1000));
        card.pace().signature = std::chrono::microseconds(std::llround(options.signatureMs * 1000));
        VpcdLink link(options, card, options.statePath);

        int controlFd = -1;
        if (!options.controlPath.empty()) {
            controlFd = listenUnix(options.controlPath);
            if (controlFd < 0) {
                std::fprintf(stderr, "virtual_card: cannot listen on %s\n", options.controlPath.c_str());
                return 1;
            }
        }
        Control control(card, keys, options.statePath,
                        Control::Link{[&link] {
                                          link.wanted = false;
                                          link.disconnect();
                                      },
                                      [&link] {
                                          // If this attempt fails, the flag stays set and the main
                                          // loop keeps trying, so the request is answered "ok"
                                          // either way.
                                          link.wanted = true;
                                          link.tryConnect();
                                      },
                                      [&link] { return link.isConnected(); },
                                      [&link](const std::string &socket) { return link.handOver(socket); }});
        if (!options.pidFile.empty())
            std::ofstream(options.pidFile) << getpid() << '\n';

        std::map<int, std::string> clients; // control connections and their unfinished input
        std::map<int, int> handedOver;       // per control connection, a reader connection it passed
        // "adopt pending=HEX" with a reader connection passed along (see hand-over).
        auto adopt = [&](const std::string &request, int client) -> std::string {
            const auto handed = handedOver.find(client);
            if (handed == handedOver.end())
                return "error no connection came with adopt";
            Bytes pending;
            // Skips "adopt ", which is six characters long.
            const std::string arguments = request.substr(6);
            // Lowercase hex digits, the letters of "pending", "=" and the blank are all that
            // handOver writes after the verb.
            if (arguments.find_first_not_of("0123456789abcdefnpig= ") != std::string::npos)
                return "error bad adopt request";
            std::istringstream words(arguments);
            std::string word;
            while (words >> word) {
                // "pending=" is eight characters long. With nothing after it the old card had no
                // unhandled bytes, and pending stays empty.
                if (word.rfind("pending=", 0) == 0 && word.size() > 8)
                    pending = fromHex(word.substr(8));
            }
            link.adopt(handed->second, std::move(pending));
            // The link owns the descriptor from here on. Were the entry kept, the end of this
            // control connection would close the reader connection with it.
            handedOver.erase(handed);
            return "ok";
        };
        // Starting from the clock's epoch lets the first round connect without waiting out the 50
        // ms.
        auto lastTry = std::chrono::steady_clock::time_point{};
        while (!stopRequested) {
            // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone counts
            // as gone, since a process of another user gives EPERM while it still runs.
            if (options.exitWith > 0 && kill(options.exitWith, 0) != 0 && errno == ESRCH) {
                std::fprintf(stderr, "virtual_card: process %d is gone, leaving\n", options.exitWith);
                if (options.stopAlso > 0)
                    kill(options.stopAlso, SIGTERM);
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!link.isConnected() && link.wanted && now - lastTry > std::chrono::milliseconds(50)) {
                lastTry = now;
                link.tryConnect();
            }

            // Built anew each round, because requests and hand-overs open, close and replace
            // descriptors.
            std::vector<pollfd> fds;
            if (link.isConnected())
                fds.push_back({link.fd(), POLLIN, 0});
            if (controlFd >= 0)
                fds.push_back({controlFd, POLLIN, 0});
            for (const auto &[fd, input] : clients)
                fds.push_back({fd, POLLIN, 0});
            // 50 ms while vpcd is being looked for, in step with the limit on attempts above,
            // otherwise 200 ms. The timeout also bounds how late an idle card notices that the
            // watched process is gone.
            const int ready = poll(fds.data(), fds.size(), link.isConnected() || !link.wanted ? 200 : 50);
            // Covers a timeout as well as a poll interrupted by a signal, after which the loop
            // condition is tested again.
            if (ready <= 0)
                continue;
            for (const pollfd &p : fds) {
                if (!p.revents)
                    continue;
                if (p.fd == link.fd()) {
                    link.onReadable();
                } else if (p.fd == controlFd) {
                    // The new client starts with an empty input in the map and is polled from the
                    // next round on.
                    const int client = accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client >= 0)
                        clients[client];
                } else if (clients.count(p.fd)) {
                    char buffer[4096];
                    iovec part{buffer, sizeof buffer};
                    alignas(cmsghdr) char ancillary[CMSG_SPACE(sizeof(int))]{};
                    msghdr message{};
                    message.msg_iov = &part;
                    message.msg_iovlen = 1;
                    message.msg_control = ancillary;
                    message.msg_controllen = sizeof ancillary;
                    // Descriptors received here get close-on-exec at once, like the sockets opened
                    // elsewhere in this program.
                    const ssize_t n = recvmsg(p.fd, &message, MSG_CMSG_CLOEXEC);
                    // Collected before the text is looked at: the descriptor comes with the first
                    // bytes of the message, while the "adopt" line may still be incomplete and be
                    // acted on in a later round.
                    for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
                        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
                            int handed = -1;
                            std::memcpy(&handed, CMSG_DATA(h), sizeof handed);
                            // A client has one slot, so a second descriptor replaces the first,
                            // which is closed so that it does not leak.
                            if (handedOver.count(p.fd))
                                ::close(handedOver[p.fd]);
                            handedOver[p.fd] = handed;
                        }
                    }
                    if (n <= 0) {
                        // The client left without its descriptor being adopted, so nobody else
                        // would close it.
                        if (handedOver.count(p.fd)) {
                            ::close(handedOver[p.fd]);
                            handedOver.erase(p.fd);
                        }
                        ::close(p.fd);
                        clients.erase(p.fd);
                        continue;
                    }
                    std::string &input = clients[p.fd];
                    input.append(buffer, static_cast<std::size_t>(n));
                    std::size_t end;
                    // A read may hold several requests or end inside one. From "ping\nsta" the
                    // ping is answered and "sta" waits for the rest of its line; replies go out in
                    // the order of the requests.
                    while ((end = input.find('\n')) != std::string::npos) {
                        const std::string request = input.substr(0, end);
                        std::string reply;
                        // Handled here and not in Control, because it needs the descriptor that
                        // came over this client's connection.
                        if (request.rfind("adopt ", 0) == 0) {
                            reply = adopt(request, p.fd) + "\n";
                        } else {
                            reply = control.handle(request) + "\n";
                        }
                        input.erase(0, end + 1);
                        ::send(p.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    }
                }
            }
        }
        // Reached after a signal or when the watched process is gone. The socket's file is removed
        // as well, so no name stays behind that nobody listens on.
        link.disconnect();
        for (const auto &[fd, input] : clients)
            ::close(fd);
        if (controlFd >= 0) {
            ::close(controlFd);
            ::unlink(options.controlPath.c_str());
        }
    } catch (const std::exception &e) {
        // An unreadable state or key file at the start ends up here. Control::handle turns the
        // exceptions of its own requests into replies, so those do not stop the card.
        std::fprintf(stderr, "virtual_card: %s\n", e.what());
        return 1;
    }
    return 0;
}
