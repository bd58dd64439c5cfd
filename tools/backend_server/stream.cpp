#include "stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace backend {

void Stream::waitForClose(int limitMs)
{
    pollfd entry{fd(), POLLIN, 0};
    for (int waited = 0; waited < limitMs; waited += 100) {
        if (poll(&entry, 1, 100) > 0) {
            char chunk[256];
            if (read(chunk, sizeof chunk) <= 0)
                return;
        }
    }
}

long PlainStream::read(char *buffer, std::size_t size)
{
    return ::recv(m_fd, buffer, size, 0);
}

void PlainStream::write(const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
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
