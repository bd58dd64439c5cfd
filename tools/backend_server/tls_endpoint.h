#pragma once

#include "backend_api.h"

#include <openssl/ssl.h>

#include <string>

namespace backend {

// TLS 1.2 with the server certificate; asks every client for a certificate and requires none, so
// that the token endpoint can refuse a client without one by its answer.
class TlsEndpoint
{
public:
    // Throws std::runtime_error when the certificate, key or CA does not load.
    TlsEndpoint(const std::string &cert, const std::string &key, const std::string &ca, BackendApi &api);
    ~TlsEndpoint();
    TlsEndpoint(const TlsEndpoint &) = delete;
    TlsEndpoint &operator=(const TlsEndpoint &) = delete;

    // Handshake, then the request; the socket stays the caller's.
    void serve(int fd);

private:
    SSL_CTX *m_context = nullptr;
    BackendApi &m_api;
};

} // namespace backend
