// The token fetch over mutual TLS: the certificate from the card, the card signing the handshake.
#include "plugin/debug_output.h"
#include "plugin/http_framing.h"
#include "plugin/http_response_parser.h"
#include "plugin/signing_context.h"
#include "plugin/smart_card_ssl_client.h"
#include "plugin/socket_io.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <zlib.h>

#include <optional>
#include <string_view>

namespace pavise {

namespace {

// Both tags stand at the front of log lines, so the card steps of FetchToken can be told from the
// network steps of HttpsGetWithSmartCard.
const std::string clientTag = "[SmartCardSslClient] ";
constexpr std::string_view otherCardText = "Another card is in the reader than the one the PIN was given for";
const std::string getTag = "[HttpsGetWithSmartCard] ";
constexpr std::size_t inflatePiece = 4096;

// 0x30 is the ASN.1 SEQUENCE tag that a DER certificate starts with. Just this one byte is tested,
// so true means "worth parsing"; d2i_X509 does the real parsing later. The empty test has to come
// first, because front() on an empty vector is undefined.
bool looksLikeDer(const Bytes &data)
{
    return !data.empty() && data.front() == 0x30;
}

// Empties the PIN and the version whatever way the fetch ends.
struct SigningContextGuard
{
    ~SigningContextGuard()
    {
        g_current_pin.clear();
        g_current_se_version.clear();
        g_current_card_events.reset();
    }
};

// The status of an answer whose lines may end in LF alone, as the body extraction allows.
std::int32_t statusOf(const std::string &answer)
{
    // Without any LF, find gives npos and substr takes the whole answer. "HTTP/1.1 200 OK\n..."
    // and "HTTP/1.1 200 OK\r\n..." both become "HTTP/1.1 200 OK" and reach the parser with one
    // CRLF put back.
    std::string statusLine = answer.substr(0, answer.find('\n'));
    if (!statusLine.empty() && statusLine.back() == '\r')
        statusLine.pop_back();
    return ParseHttpResponse(statusLine + "\r\n").statusCode;
}

} // namespace

// Returns the body of a 200 answer, or an empty string with the reason in m_lastError. The card
// work comes first and in a fixed order: connect, compare the card, read the version, select the
// applet with it, verify the PIN, export the certificate. The certificate is then unpacked to DER
// and handed to HttpsGetWithSmartCard, whose handshake needs the card again; so the reader stays
// connected and the PIN stays in the signing context until this method returns.
std::string SmartCardSslClient::FetchToken(const std::string &url, const std::string &pin,
                                           const std::string &readerName, std::optional<std::uint32_t> cardEvents)
{
    // An empty m_lastError is tested after the request to see whether a reason was given, so text
    // from an earlier fetch must not remain.
    m_lastError.clear();
    DebugOutput::writeLine(clientTag + "FetchToken started");
    DebugOutput::writeLine(clientTag + "URL: " + url);
    DebugOutput::writeLine(clientTag + "Reader: " + (readerName.empty() ? std::string("(auto)") : readerName));

    // The card for the reads before the hand-shake; the hand-shake waits for the network, and its
    // signature takes a turn of its own. Every PC/SC call is made in a turn: pcsc-lite's client is
    // not safe beside korvena's own calls.
    std::optional<CardTurns::Turn> turn;
    // Held in an optional so that the turn can be given back in the middle of the method, before
    // the network is used.
    turn.emplace(m_cardTurns.take());
    if (!m_reader.EstablishContext()) {
        m_lastError = "Failed to initialize smart card: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "Init failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "Smart card initialized");

    std::string name = readerName;
    // An empty name means the first reader listed, whether or not a card is in it; the connect
    // below then decides.
    if (name.empty()) {
        const std::vector<std::string> readers = m_reader.ListReaders();
        if (readers.empty()) {
            m_lastError = "No smart card readers found";
            DebugOutput::writeLine(clientTag + "No readers found");
            return {};
        }
        name = readers.front();
        DebugOutput::writeLine(clientTag + "Auto-selected reader: " + name);
    }
    if (!m_reader.Connect(name)) {
        m_lastError = "Failed to connect to reader: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "Connect failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "Connected to reader");

    // Declared after Connect succeeded, so the returns above do not disconnect a reader that was
    // not connected. The destructor takes a turn of its own because the one from the start is
    // given back before the request.
    struct Disconnect
    {
        SmartCardReader &reader;
        const CardTurns &turns;
        ~Disconnect()
        {
            const CardTurns::Turn turn = turns.take();
            reader.Disconnect();
        }
    } disconnect{m_reader, m_cardTurns};
    // Stands before the first assignment to the signing context, so each return from here on
    // empties it. Locals are destroyed in reverse order: the PIN is cleared before the reader is
    // disconnected.
    SigningContextGuard contextGuard;
    // The fetch may have waited long behind other requests on this thread: the card there now
    // is asked for nothing under the PIN unless it is still the card the PIN was given for.
    if (cardEvents && m_reader.CardEvents() != cardEvents) {
        m_lastError = std::string(otherCardText);
        DebugOutput::writeLine(clientTag + m_lastError);
        return {};
    }
    g_current_card_events = cardEvents;

    const std::string version = m_reader.GetSEVersion();
    if (version.empty()) {
        m_lastError = "Failed to get SE version: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "GetSEVersion failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "SE version: " + version);
    // The version and the PIN are put in the signing context because the signature is made during
    // the handshake, long after this block, inside a call from OpenSSL that has no parameter for
    // them.
    g_current_se_version = version;
    g_current_pin = pin;

    if (!m_reader.SelectPkiApplet(version)) {
        m_lastError = "Failed to select PKI applet: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "SelectPkiApplet failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "PKI applet selected");
    if (!m_reader.VerifyPin(pin)) {
        m_lastError = "PIN verification failed: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "VerifyPin failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "PIN verified");
    const Bytes object = m_reader.ExportCertificate();
    if (object.empty()) {
        m_lastError = "Failed to export certificate: " + m_reader.LastError();
        DebugOutput::writeLine(clientTag + "ExportCertificate failed: " + m_lastError);
        return {};
    }
    // The last read before the handshake is done. Keeping the turn longer would make other card
    // users wait for the parsing, the connection and the server.
    turn.reset();
    DebugOutput::writeLine(clientTag + "Certificate exported, size: " + std::to_string(object.size()));
    const Bytes der = ParseCertificateToDer(object);
    if (der.empty()) {
        DebugOutput::writeLine(clientTag + "ParseCertificateToDer failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(clientTag + "Certificate DER parsed, size: " + std::to_string(der.size()));
    DebugOutput::writeLine(clientTag + "Starting HTTPS request with mTLS");

    std::string body = HttpsGetWithSmartCard(url, der);
    // Covers an empty body that came without a reason, such as a 200 answer with nothing after its
    // headers. A reason that is already set is kept.
    if (body.empty() && m_lastError.empty())
        m_lastError = "HTTPS request returned empty response";
    if (!body.empty())
        DebugOutput::writeLine(clientTag + "HTTPS request succeeded, response size: " + std::to_string(body.size()));
    else
        DebugOutput::writeLine(clientTag + "HTTPS request failed: " + m_lastError);
    return body;
}

// Strips two layers from the exported object, the TLV header and the four bytes after it, then
// leaves the rest to DecompressCertificate. An empty result means failure, with the reason in
// m_lastError.
Bytes SmartCardSslClient::ParseCertificateToDer(const Bytes &object)
{
    // The tag takes two bytes and the length starts at index 2. With its high bit set, that byte's
    // low seven bits count the length bytes that follow: 0x82 gives 3 + 2 = 5 header bytes, 0x50
    // gives 3. Under three bytes the header stays 0, which the next test refuses along with an
    // object that has no content.
    std::size_t header = 0;
    if (object.size() >= 3)
        header = 3 + ((object[2] & 0x80) ? (object[2] & 0x7f) : 0);
    if (header == 0 || object.size() <= header) {
        m_lastError = "Failed to remove TLV header from certificate";
        return {};
    }
    const Bytes content(object.begin() + static_cast<std::ptrdiff_t>(header), object.end());
    // Must be more than four bytes, or the range from begin() + 4 below would be empty or run past
    // the end.
    if (content.size() <= 4) {
        m_lastError = "Certificate data too short";
        return {};
    }
    Bytes der = DecompressCertificate(Bytes(content.begin() + 4, content.end()));
    if (der.empty())
        m_lastError = "Failed to decompress certificate";
    return der;
}

// Takes a certificate in one of three forms: plain DER, returned as it is; a stream with a zlib or
// gzip header; or raw deflate. The raw form is tried when the first pass breaks before giving any
// output. What comes out has to start like DER.
Bytes SmartCardSslClient::DecompressCertificate(const Bytes &data)
{
    if (looksLikeDer(data))
        return data;

    // Z_BUF_ERROR is left out on purpose: inflate reports it when it can make no progress for now,
    // and the loops then end through avail_out.
    auto failed = [](int rc) { return rc == Z_STREAM_ERROR || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_NEED_DICT; };
    z_stream stream{};
    // 47 is 32 + 15: the zlib or gzip header is detected, with the largest window of 32 KB. A
    // negative value, -15, means the same window and no header at all.
    if (inflateInit2(&stream, 47) != Z_OK) {
        stream = z_stream{};
        if (inflateInit2(&stream, -15) != Z_OK) {
            m_lastError = "inflateInit2 failed";
            return {};
        }
    }
    Bytes output;
    // A first guess that saves regrowing; the output may become larger.
    output.reserve(data.size() * 10);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    unsigned char piece[inflatePiece];
    int rc = Z_OK;
    bool passFailed = false;
    // A full piece means more may be waiting. 10000 bytes come out as 4096, 4096 and 1808, and the
    // third round ends the loop with 2288 bytes unused. If the data ends exactly on a piece, one
    // more round adds nothing and ends it.
    do {
        stream.next_out = piece;
        stream.avail_out = inflatePiece;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (failed(rc)) {
            passFailed = true;
            break;
        }
        output.insert(output.end(), piece, piece + (inflatePiece - stream.avail_out));
    } while (stream.avail_out == 0);
    inflateEnd(&stream);

    if (!passFailed) {
        if (looksLikeDer(output))
            return output;
        m_lastError = "Decompressed data does not appear to be a DER certificate";
        return {};
    }
    // Output is there when a whole piece was unpacked before the error. The header was then
    // understood and the data is damaged further on, so reading it as raw deflate would make no
    // sense.
    if (!output.empty()) {
        m_lastError = "inflate failed with error " + std::to_string(rc);
        return {};
    }

    // Raw deflate, for cards that store the stream without its header.
    const int firstCode = rc;
    // The old stream was ended, so it is zeroed for a new init, and the input below starts again
    // from its first byte.
    stream = z_stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        // The second pass did not run, so the code of the first one is reported.
        m_lastError = "inflate failed with error " + std::to_string(firstCode);
        return {};
    }
    output.clear();
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    do {
        stream.next_out = piece;
        stream.avail_out = inflatePiece;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_STREAM_ERROR)
            output.insert(output.end(), piece, piece + (inflatePiece - stream.avail_out));
    } while (stream.avail_out == 0 && rc != Z_STREAM_END && !failed(rc));
    inflateEnd(&stream);
    if (looksLikeDer(output))
        return output;
    m_lastError = "inflate failed with error " + std::to_string(rc);
    return {};
}

// Looks for the blank line after the headers, with CRLF first and bare LF second. In "HTTP/1.1 200
// OK\n\n{}" the LF pair is at 15, so the body starts at 17. An answer without a blank line is
// returned whole.
std::string SmartCardSslClient::ExtractHttpBody(const std::string &answer)
{
    if (const auto crlf = answer.find("\r\n\r\n"); crlf != std::string::npos)
        return answer.substr(crlf + 4);
    if (const auto lf = answer.find("\n\n"); lf != std::string::npos)
        return answer.substr(lf + 2);
    return answer;
}

// Sends one GET over a connection made for it and returns the body of a 200 answer. Certificate
// and key go into the context before StartTls, since the handshake uses both. An empty result
// stands for failure as well as for an empty body.
std::string SmartCardSslClient::HttpsGetWithSmartCard(const std::string &url, const Bytes &certificate)
{
    DebugOutput::writeLine(getTag + "Starting");
    std::string host;
    std::string path;
    int port = 0;
    if (!ParseUrlSimple(url, host, path, port)) {
        DebugOutput::writeLine(getTag + "ParseUrlSimple failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(getTag + "Host: " + host + ", Port: " + std::to_string(port) + ", Path: " + path);

    // Declared first so that it outlives each write on the socket, including those of
    // SSL_shutdown.
    SocketIo::PipeGuard pipeGuard;
    // The handshake's signature finds the reader and its turns through these globals, so they must
    // be set before StartTls. They point into this object, which is why release sets them back to
    // null.
    g_current_reader = &m_reader;
    g_current_card_turns = &m_cardTurns;
    g_last_sign_error.clear();
    SSL_CTX *context = nullptr;
    X509 *x509 = nullptr;
    EVP_PKEY *key = nullptr;
    int socket = -1;
    SSL *ssl = nullptr;
    // Fit for any stage: handles not yet made are null, which the OpenSSL free functions accept.
    // The SSL object goes before the socket it uses. The context holds its own references to
    // certificate and key, so the frees here drop just ours.
    auto release = [&] {
        if (ssl)
            SSL_free(ssl);
        SocketIo::close(socket);
        EVP_PKEY_free(key);
        X509_free(x509);
        SSL_CTX_free(context);
        g_current_reader = nullptr;
        g_current_card_turns = nullptr;
    };
    auto fail = [&](const std::string &text) {
        DebugOutput::writeLine(getTag + text);
        release();
        return std::string();
    };

    context = CreateClientContext();
    if (!context)
        return fail("SSL_CTX_new failed");
    DebugOutput::writeLine(getTag + "SSL_CTX created (TLS 1.2 forced)");
    // These names stand for RSA signatures with PKCS#1 v1.5 padding; PSS is not in the list, so
    // the card's key is not asked for it.
    SSL_CTX_set1_sigalgs_list(context, "RSA+SHA256:RSA+SHA384:RSA+SHA512:RSA+SHA1");

    // d2i_X509 moves the pointer it is given, hence a separate variable.
    const unsigned char *p = certificate.data();
    x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (!x509) {
        m_lastError = "Failed to parse certificate: " + GetOpenSslErrors();
        return fail("d2i_X509 failed: " + m_lastError);
    }
    DebugOutput::writeLine(getTag + "X509 certificate loaded");
    if (SSL_CTX_use_certificate(context, x509) != 1) {
        m_lastError = "SSL_CTX_use_certificate failed: " + GetOpenSslErrors();
        return fail("SSL_CTX_use_certificate failed: " + m_lastError);
    }
    DebugOutput::writeLine(getTag + "Certificate set in SSL_CTX");
    key = CreateSmartCardKey(x509);
    if (!key)
        return fail("CreateSmartCardKey failed: " + m_lastError);
    DebugOutput::writeLine(getTag + "Smart card key created");
    if (SSL_CTX_use_PrivateKey(context, key) != 1) {
        m_lastError = "SSL_CTX_use_PrivateKey failed: " + GetOpenSslErrors();
        return fail("SSL_CTX_use_PrivateKey failed: " + m_lastError);
    }
    DebugOutput::writeLine(getTag + "Private key set in SSL_CTX");

    DebugOutput::writeLine(getTag + "Connecting to " + host + ":" + std::to_string(port));
    socket = TcpConnect(host, port);
    if (socket < 0)
        return fail("TCP connection failed: " + m_lastError);
    DebugOutput::writeLine(getTag + "TCP connection established");

    ssl = StartTls(context, socket, host, port, "[HttpsGetWithSmartCard]");
    if (!ssl) {
        // OpenSSL's own text does not say why the card refused. The global was emptied at the
        // start, so text found here belongs to this handshake.
        if (!g_last_sign_error.empty())
            m_lastError += " | Signing error: " + g_last_sign_error;
        return fail("TLS handshake failed: " + m_lastError);
    }
    DebugOutput::writeLine(getTag + "TLS handshake successful");

    // "Connection: close" asks the server to end the connection after this answer, as it is not
    // used again.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host
                                + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    DebugOutput::writeLine(getTag + "Sending HTTP request:");
    DebugOutput::writeLine(request);
    const bool written = WriteRequest(ssl, request, socket);
    DebugOutput::writeLine(getTag + "SSL_write returned: " + std::string(written ? std::to_string(request.size()) : "0")
         + " (request size: " + std::to_string(request.size()) + ")");
    if (!written) {
        SSL_shutdown(ssl);
        return fail("SSL_write failed: " + m_lastError);
    }
    DebugOutput::writeLine(getTag + "HTTP request sent, reading response");
    std::string answer;
    const bool whole = ReadResponse(ssl, socket, false, ReadLog::mutual, answer);
    DebugOutput::writeLine(getTag + "Response total size: " + std::to_string(answer.size()));
    // Has to come before release, which frees ssl. The answer is a string of its own and stays
    // valid afterwards.
    SSL_shutdown(ssl);
    release();
    if (!whole)
        return {};
    // Only a 200 carries a token; the body of any other answer is no token of any kind.
    if (const std::int32_t status = statusOf(answer); status != 200) {
        m_lastError = "The token endpoint answered HTTP " + std::to_string(status);
        DebugOutput::writeLine(getTag + m_lastError);
        return {};
    }
    return ExtractHttpBody(answer);
}

} // namespace pavise
