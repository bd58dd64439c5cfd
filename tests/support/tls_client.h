#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvena::test {

struct TlsReply
{
    int status = 0;     // 0: no answer
    std::string body;
    bool answered = false;
};

// One HTTPS/1.1 request to 127.0.0.1 with OpenSSL, trusting the build's test CA and expecting a
// certificate for "localhost", with or without a client certificate; waits at most timeoutMs for
// the answer. For talking to the back-end test server without a card.
struct TlsRequest
{
    std::string method = "GET";
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    std::filesystem::path clientCert{}; // empty: none
    std::filesystem::path clientKey{};
    int timeoutMs = 5000;
};

TlsReply tlsExchange(int port, const TlsRequest &request);

} // namespace korvena::test
