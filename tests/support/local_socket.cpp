/*
 * Opens blocking stream sockets to a loopback port or a Unix socket path, with send and receive
 * time-outs set before connecting. A descriptor is returned only when connected; each failure
 * throws.
 */
#include "local_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvena::test {

namespace {

int timedSocket(int family, int timeoutMs)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket");
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A value of 0 would
    // mean no time-out at all.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

} // namespace

int connectToLoopback(int port, int timeoutMs)
{
    const int fd = timedSocket(AF_INET, timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("nobody listens on 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

int connectToUnixSocket(const std::string &path, int timeoutMs)
{
    sockaddr_un address{};
    // One byte must remain for the terminating zero, hence >=. Checked before a socket exists, so
    // there is nothing to close.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    address.sun_family = AF_UNIX;
    // copy() writes no terminator; the zeroed address supplies it.
    path.copy(address.sun_path, path.size());
    const int fd = timedSocket(AF_UNIX, timeoutMs);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // The caller never receives this descriptor, so it is closed before the throw.
        close(fd);
        throw std::runtime_error("nobody listens on " + path);
    }
    return fd;
}

} // namespace korvena::test
