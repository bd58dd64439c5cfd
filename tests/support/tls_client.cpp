/*
 * Sends one HTTP request over TLS and reads until the connection ends, which is why the request
 * asks the server to close it. A failed handshake does not throw: the reply keeps answered false
 * and status 0. A client certificate or key that does not load throws before any connection is
 * made.
 */
#include "tls_client.h"

#include "local_socket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace korvena::test {

TlsReply tlsExchange(int port, const TlsRequest &request)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const std::string ca = std::string(KORVENA_TEST_PKI_DIR_DEFAULT) + "/ca.pem";
    SSL_CTX_load_verify_locations(context.get(), ca.c_str(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (!request.clientCert.empty()
        && (SSL_CTX_use_certificate_file(context.get(), request.clientCert.c_str(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_use_PrivateKey_file(context.get(), request.clientKey.c_str(), SSL_FILETYPE_PEM) != 1))
        throw std::runtime_error("the client certificate does not load");

    const int fd = connectToLoopback(port, request.timeoutMs);
    SSL *ssl = SSL_new(context.get());
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // The line above only names the host in the handshake; this one makes verification compare the
    // certificate's name, without which any certificate from the CA would pass.
    SSL_set1_host(ssl, "localhost");
    TlsReply reply;
    if (SSL_connect(ssl) == 1) {
        std::string text = request.method + " " + request.path + " HTTP/1.1\r\nHost: localhost\r\n";
        for (const auto &[name, value] : request.headers)
            text += name + ": " + value + "\r\n";
        if (!request.body.empty())
            text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
        text += "Connection: close\r\n\r\n" + request.body;
        SSL_write(ssl, text.data(), static_cast<int>(text.size()));
        std::string answer;
        char chunk[8192];
        for (int n; (n = SSL_read(ssl, chunk, sizeof chunk)) > 0;)
            answer.append(chunk, static_cast<std::size_t>(n));
        if (answer.rfind("HTTP/1.1 ", 0) == 0) {
            reply.answered = true;
            // Skips the nine characters of "HTTP/1.1 ": for "HTTP/1.1 404 Not Found" atoi reads
            // 404 and stops at the blank.
            reply.status = std::atoi(answer.c_str() + 9);
            const auto bodyStart = answer.find("\r\n\r\n");
            if (bodyStart != std::string::npos)
                reply.body = answer.substr(bodyStart + 4);
        }
        SSL_shutdown(ssl);
    }
    // OpenSSL's error queue belongs to the thread, so leftovers here could be mistaken for a later
    // call's error.
    ERR_clear_error();
    SSL_free(ssl);
    close(fd);
    return reply;
}

} // namespace korvena::test
