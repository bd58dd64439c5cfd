/*
 * Carries bytes for the HTTP layer over a plain socket or an OpenSSL session, and provides the
 * ways a test connection can misbehave: staying silent, resetting or renegotiating. The base class
 * works through the virtual fd and read, so silence and reset serve both kinds.
 */
#include "stream.h"

#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

namespace backend {

void Stream::waitForClose(int limitMs)
{
    pollfd entry{fd(), POLLIN, 0};
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (poll(&entry, 1, 100) > 0) {
            char chunk[256];
            // Incoming data is read and dropped; a result of 0 or less means the client has gone.
            if (read(chunk, sizeof chunk) <= 0)
                return;
        }
    }
}

void Stream::resetOnClose()
{
    const linger abort{1, 0};
    setsockopt(fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // TlsEndpoint::serve checks this flag and then leaves out SSL_shutdown, which would send a
    // close_notify.
    m_reset = true;
}

long PlainStream::read(char *buffer, std::size_t size)
{
    return ::recv(m_fd, buffer, size, 0);
}

void PlainStream::write(const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from what was sent.
        const long n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

bool TlsStream::renegotiate()
{
    if (SSL_renegotiate(m_ssl) != 1 || SSL_do_handshake(m_ssl) != 1)
        return false;
    // A client that goes along answers with a handshake, taken part in by the next read; one that
    // refuses answers with an alert. Either comes at once; no data follows.
    const timeval limit{10, 0};
    setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    // Peeking drives the handshake yet leaves any application byte for the next read.
    const int result = SSL_peek(m_ssl, &byte, 1);
    const timeval none{0, 0};
    setsockopt(fd(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    return result > 0 || SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ;
}

long TlsStream::read(char *buffer, std::size_t size)
{
    return SSL_read(m_ssl, buffer, static_cast<int>(size));
}

void TlsStream::write(const std::string &bytes)
{
    if (!bytes.empty())
        SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()));
}

} // namespace backend
