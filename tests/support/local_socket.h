#pragma once

#include <string>

namespace korvena::test {

// Blocking sockets whose reads and writes give up after timeoutMs; the caller closes them.
// Both throw std::runtime_error when nobody listens.
int connectToLoopback(int port, int timeoutMs);
int connectToUnixSocket(const std::string &path, int timeoutMs);

} // namespace korvena::test
