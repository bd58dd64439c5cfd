/*
 * Runs the server side of TLS on an accepted socket and passes the decrypted stream, with what is
 * known of the client's certificate, to the API. The constructor prepares one context that every
 * connection shares; serve makes a session from it, completes the handshake, lets the API answer
 * and then shuts the session down. A certificate's verification result is recorded in the peer,
 * not enforced here.
 */
#include "tls_endpoint.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace backend {

namespace {

std::string hex(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

BackendApi::Peer peerOf(SSL *ssl)
{
    BackendApi::Peer peer;
    // SSL_get1_peer_certificate returns a reference of its own, which the unique_ptr gives back on
    // each way out.
    std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl), X509_free);
    if (!cert)
        return peer;
    peer.trusted = SSL_get_verify_result(ssl) == X509_V_OK;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert.get(), EVP_sha256(), digest, &length);
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
    char serial[128];
    // This is the serialNumber attribute of the subject name, not the certificate's own serial
    // number. Without it uid keeps its default.
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_serialNumber, serial, sizeof serial) > 0)
        peer.uid = serial;
    peer.certificate = {{"subject", subject}, {"sha256", hex(digest, length)}, {"trusted", peer.trusted}};
    return peer;
}

} // namespace

TlsEndpoint::TlsEndpoint(const std::string &cert, const std::string &key, const std::string &ca, BackendApi &api)
    : m_context(SSL_CTX_new(TLS_server_method())), m_api(api)
{
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(m_context, cert.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_load_verify_locations(m_context, ca.c_str(), nullptr) != 1) {
        ERR_print_errors_fp(stderr);
        throw std::runtime_error("the server certificate, key or CA does not load");
    }
    // This list tells clients which issuers are wanted; the locations loaded above are what
    // verification uses.
    SSL_CTX_set_client_CA_list(m_context, SSL_load_client_CA_file(ca.c_str()));
    // A certificate that does not verify is accepted at the handshake and refused by the token
    // endpoint only.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });
}

TlsEndpoint::~TlsEndpoint()
{
    SSL_CTX_free(m_context);
}

void TlsEndpoint::serve(int fd)
{
    SSL *ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        TlsStream stream(ssl);
        m_api.serve(stream, peerOf(ssl));
        if (!stream.isReset())
            SSL_shutdown(ssl);
    }
    // OpenSSL's error queue belongs to the thread, so what a failed handshake or read left there
    // is cleared.
    ERR_clear_error();
    SSL_free(ssl);
}

} // namespace backend
