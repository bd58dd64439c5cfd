#pragma once

#include <functional>

namespace backend {

// A TCP listener on 127.0.0.1; every accepted connection is handed to its own thread.
class Listener
{
public:
    // port 0: a free one. Throws std::runtime_error when it cannot listen.
    explicit Listener(int port);
    [[nodiscard]] int port() const { return m_port; }
    // Never returns.
    [[noreturn]] void run(const std::function<void(int fd)> &handle) const;

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace backend
