/*
 * Opens a listening stream socket on loopback TCP or on a Unix socket path and gives each accepted
 * connection a detached thread. A constructor does the whole set-up and throws when bind or listen
 * fails, so run starts from a listening descriptor. The TCP constructor stores the bound port in
 * m_port and the Unix one leaves it 0, which is how run tells them apart. The connection's thread
 * closes the descriptor, so a handler must not.
 */
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace backend {

Listener::Listener(int port)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(m_fd, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    // With port 0 the kernel picks the port, so the bound address is read back for port() to
    // report.
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
}

Listener::Listener(const std::string &socketPath)
{
    sockaddr_un address{};
    if (socketPath.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + socketPath);
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, socketPath.size());
    // bind fails on a path that exists, so a socket file left by an earlier run has to go first.
    unlink(socketPath.c_str());
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(m_fd, 16) != 0)
        throw std::runtime_error("cannot listen on " + socketPath + ": " + std::strerror(errno));
}

void Listener::run(const std::function<void(int fd)> &handle) const
{
    const int yes = 1;
    for (;;) {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (m_port != 0)
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::thread([handle, fd] {
            // One bad request must not end the server for the others.
            try {
                handle(fd);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "backend_server: %s\n", e.what());
            }
            close(fd);
        }).detach();
    }
}

} // namespace backend
