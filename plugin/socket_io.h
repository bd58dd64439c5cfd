#pragma once

#include <signal.h>

#include <string>

namespace pavise {

// The TCP side of the client: connect with a time-out, and waiting for a socket to become ready.
class SocketIo
{
public:
    // A connected non-blocking socket, or -1. *resolveError is the getaddrinfo code when resolution
    // failed (0 otherwise); *timedOut tells that some address did not answer in time.
    static int connectTo(const std::string &host, int port, int timeoutSeconds, int *resolveError, bool *timedOut);
    // True when the socket became readable (or writable) within the time-out.
    static bool wait(int socket, bool forWrite, int timeoutSeconds);
    static void close(int socket);

    // Writing to a connection the peer closed must fail the request, not end the host process:
    // SIGPIPE is held back on this thread while the guard lives and a pending one is taken away.
    class PipeGuard
    {
    public:
        PipeGuard();
        ~PipeGuard();
        PipeGuard(const PipeGuard &) = delete;
        PipeGuard &operator=(const PipeGuard &) = delete;

    private:
        sigset_t m_old;
        bool m_wasPending = false;
    };
};

} // namespace pavise
