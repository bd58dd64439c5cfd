#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace backend {

// One accepted connection, TLS or plain; the HTTP layer reads and writes through it.
class Stream
{
public:
    virtual ~Stream() = default;
    // Bytes read into buffer; 0 or less at the end of the stream or on an error.
    virtual long read(char *buffer, std::size_t size) = 0;
    virtual void write(const std::string &bytes) = 0;
    virtual int fd() const = 0;
    // Holds the connection without answering until the client gives up, or until limitMs pass.
    void waitForClose(int limitMs = 120000);
    // Asks the client for a new handshake and takes part in it if the client goes along; false
    // where there is none to ask for.
    virtual bool renegotiate() { return false; }
    // The connection is reset when it is closed: no close_notify, no FIN, an RST.
    void resetOnClose();
    [[nodiscard]] bool isReset() const { return m_reset; }

private:
    bool m_reset = false;
};

class PlainStream : public Stream
{
public:
    explicit PlainStream(int fd) : m_fd(fd) {}
    long read(char *buffer, std::size_t size) override;
    void write(const std::string &bytes) override;
    int fd() const override { return m_fd; }

private:
    int m_fd;
};

class TlsStream : public Stream
{
public:
    explicit TlsStream(SSL *ssl) : m_ssl(ssl) {}
    long read(char *buffer, std::size_t size) override;
    void write(const std::string &bytes) override;
    int fd() const override { return SSL_get_fd(m_ssl); }
    bool renegotiate() override;

private:
    SSL *m_ssl;
};

} // namespace backend
