/*
 * Opens non-blocking TCP sockets, waits on them with a time limit and keeps SIGPIPE away while
 * they are written to. connectTo waits for its own pending connects through wait, which the TLS
 * loops then use on the same socket. PipeGuard changes the signal mask of its own thread, so it
 * must be created and destroyed on the thread that writes.
 */
#include "plugin/socket_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace pavise {

// False means only that time ran out. The deadline is fixed once, so a signal does not extend it:
// interrupted after 12 of 30 s, poll gets the remaining 18000 ms.
bool SocketIo::wait(int socket, bool forWrite, int timeoutSeconds)
{
    pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true; // errors and hang-ups show in the next TLS call
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

int SocketIo::connectTo(const std::string &host, int port, int timeoutSeconds, int *resolveError, bool *timedOut)
{
    *resolveError = 0;
    *timedOut = false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *addresses = nullptr;
    const std::string service = std::to_string(port);
    // The lookup runs under the resolver's own limits; timeoutSeconds does not apply to it.
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses); rc != 0) {
        *resolveError = rc;
        return -1;
    }
    int result = -1;
    // Each address gets the full time-out: two silent ones at 30 s take 60 s.
    for (addrinfo *a = addresses; a && result < 0; a = a->ai_next) {
        const int socket = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (socket < 0)
            continue;
        if (::connect(socket, a->ai_addr, a->ai_addrlen) == 0) {
            result = socket;
            break;
        }
        if (errno == EINPROGRESS) {
            if (wait(socket, true, timeoutSeconds)) {
                int error = 0;
                socklen_t length = sizeof error;
                // Writable means only that the attempt has ended; SO_ERROR tells whether it
                // succeeded.
                if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                    result = socket;
                    break;
                }
            } else {
                *timedOut = true;
            }
        }
        ::close(socket);
    }
    freeaddrinfo(addresses);
    if (result >= 0) {
        // The handshake goes out as several small writes: without this each may wait for a delayed ACK.
        const int on = 1;
        setsockopt(result, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return result;
}

void SocketIo::close(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

SocketIo::PipeGuard::PipeGuard()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembered so that the destructor does not swallow a signal raised before the guard.
    m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
}

SocketIo::PipeGuard::~PipeGuard()
{
    if (!m_wasPending) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec zero{0, 0};
        // Drained before the old mask returns, which would otherwise deliver the signal. The zero
        // time-out ends the loop once none is pending.
        while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

} // namespace pavise
