#pragma once

namespace korvena::test {

// A blocking TCP socket connected to 127.0.0.1:port whose reads and writes give up after
// timeoutMs. Throws std::runtime_error when nobody listens; the caller closes it.
int connectToLoopback(int port, int timeoutMs);

} // namespace korvena::test
