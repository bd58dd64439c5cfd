#pragma once

#include <functional>
#include <string>

namespace backend {

// A listener on 127.0.0.1 or on a Unix socket; every accepted connection is handed to its own
// thread.
class Listener
{
public:
    // port 0: a free one. Throws std::runtime_error when it cannot listen.
    explicit Listener(int port);
    // A socket file (replaced when it exists): reachable from any network namespace.
    explicit Listener(const std::string &socketPath);
    [[nodiscard]] int port() const { return m_port; }
    // Never returns.
    [[noreturn]] void run(const std::function<void(int fd)> &handle) const;

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace backend
