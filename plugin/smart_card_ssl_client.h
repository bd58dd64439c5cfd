#pragma once

#include "plugin/card_turns.h"
#include "plugin/host_settings.h"
#include "plugin/smart_card_reader.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct x509_store_st X509_STORE;
typedef struct evp_pkey_st EVP_PKEY;

namespace pavise {

// The plug-in's HTTPS client: plain requests for the application and the token fetch over mutual TLS
// with the card's key. Synchronous; every request builds and frees its own context and connections
// over roots read once.
// Its settings, as the host read them: the time-out of connect, handshake and each read wait, and
// the roots trusted besides the system's.
class SmartCardSslClient
{
public:
    // The longest answer read: far above any answer of the back end's, far below what would strain
    // the memory of a till's machine.
    static constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;

    explicit SmartCardSslClient(const HostSettings &settings = HostSettings());
    ~SmartCardSslClient();
    SmartCardSslClient(const SmartCardSslClient &) = delete;
    SmartCardSslClient &operator=(const SmartCardSslClient &) = delete;

    // The raw answer, or empty with LastError set.
    std::string SimpleHttpsRequest(const std::string &method, const std::string &url,
                                   const std::map<std::string, std::string> &headers, const std::string &body);
    // The token endpoint's body, or empty with LastError set (token_fetch.cpp).
    // With `cardEvents`, the PIN goes only to the card recognised then in that reader (pcscd's
    // count of card events unchanged): one swapped in meanwhile is not handed another card's PIN.
    std::string FetchToken(const std::string &url, const std::string &pin, const std::string &readerName,
                           std::optional<std::uint32_t> cardEvents = std::nullopt);
    [[nodiscard]] std::string LastError() const { return m_lastError; }

    bool ParseUrlSimple(const std::string &url, std::string &host, std::string &path, int &port);
    // A connected socket, or -1 with LastError set.
    int TcpConnect(const std::string &host, int port);
    // Drains the calling thread's OpenSSL error queue.
    std::string GetOpenSslErrors();

    std::string HttpsGetWithSmartCard(const std::string &url, const Bytes &certificate);
    Bytes ParseCertificateToDer(const Bytes &certificateObject);
    Bytes DecompressCertificate(const Bytes &data);
    static std::string ExtractHttpBody(const std::string &answer);
    // smart_card_key.cpp
    EVP_PKEY *CreateSmartCardKey(X509 *certificate);

    [[nodiscard]] SmartCardReader &reader() { return m_reader; }
    // Where the token fetch's card operations take their turns.
    void setCardTurns(CardTurns turns)
    {
        m_cardTurns = turns;
        m_reader.SetCardTurns(turns);
    }
    [[nodiscard]] const CardTurns &cardTurns() const { return m_cardTurns; }
    [[nodiscard]] int timeoutSeconds() const { return m_timeoutSeconds; }

private:
    enum class ReadLog { plain, mutual };

    SSL_CTX *CreateClientContext();
    // The trusted roots, read once: parsing a bundle again for every request cost more than the rest
    // of a loopback request. Null when it could not be made.
    X509_STORE *Roots();
    // Connection object, server name, host check and handshake; null with LastError set.
    SSL *StartTls(SSL_CTX *context, int socket, const std::string &host, int port, const char *component);
    bool WriteRequest(SSL *ssl, const std::string &request, int socket);
    // Reads one HTTP/1.1 answer; false (with LastError, the answer empty) when it does not come
    // whole: the peer went silent, it outgrew maxAnswerBytes, or the connection broke off before
    // its end.
    bool ReadResponse(SSL *ssl, int socket, bool headRequest, ReadLog log, std::string &answer);

    SmartCardReader m_reader;
    CardTurns m_cardTurns;
    std::string m_lastError;
    int m_timeoutSeconds = 30;
    std::string m_caFile;
    std::string m_caFileFault; // why the extra CA file is not in the roots; empty when it is
    std::once_flag m_rootsRead;
    X509_STORE *m_roots = nullptr;
};

} // namespace pavise
