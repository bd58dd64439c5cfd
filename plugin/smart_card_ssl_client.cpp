/*
 * Makes one HTTP/1.1 request over a new TLS 1.2 connection and hands back the answer, or an empty
 * string with the reason in m_lastError. SimpleHttpsRequest splits the URL, checks the header
 * texts, then makes context, socket and TLS session in that order, and each failure frees what
 * exists so far in reverse. The socket is non-blocking, so handshake, write and read each loop on
 * OpenSSL's WANT_READ and WANT_WRITE, waiting in SocketIo between tries. The root store outlives
 * the request: it is loaded at first use and shared by the later contexts.
 */
#include "plugin/smart_card_ssl_client.h"

#include "plugin/debug_output.h"
#include "plugin/http_framing.h"
#include "plugin/socket_io.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pavise {

namespace {

// The most one SSL_read may return. OpenSSL keeps the rest of a longer record for the next calls:
// one of 10000 bytes arrives as 4095, 4095 and 1810.
constexpr int readChunk = 4095;

bool isIpLiteral(const std::string &host)
{
    // Sixteen bytes fit an IPv6 address, the longer of the two forms. The parsed value is dropped;
    // only the return code counts.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A line break in any of them would end its line early and let the rest pass as headers or a
// request of its own.
bool holdsLineBreak(const std::string &text)
{
    // Either character alone is enough, because some HTTP parsers take a bare line feed as a line
    // end.
    return text.find_first_of("\r\n") != std::string::npos;
}

// For the log: cutting at the first CRLF keeps header values and the body out of it. A text
// without CRLF comes back whole, as substr accepts npos as a length.
std::string requestLine(const std::string &request)
{
    return request.substr(0, request.find("\r\n"));
}

} // namespace

// These calls may be repeated for each client object, since OpenSSL does each initialisation once
// per process. No root is read here; that waits for the first context.
SmartCardSslClient::SmartCardSslClient(const HostSettings &settings)
    : m_timeoutSeconds(settings.timeoutSeconds), m_caFile(settings.caFile)
{
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

// Null is accepted here, so a client that never made a request needs no check.
SmartCardSslClient::~SmartCardSslClient()
{
    X509_STORE_free(m_roots);
}

// The three outputs are written only at the end, so a refused URL leaves them as they were. With
// h:8443/a after the https scheme, pos is 8, hostEnd 9 and pathStart 14, which gives host h,
// digits 8443 and path /a.
bool SmartCardSslClient::ParseUrlSimple(const std::string &url, std::string &host, std::string &path, int &port)
{
    // scheme "://" host [":" digits] ["/" rest], read in one pass: a URL of any length costs no stack.
    const auto invalid = [&] {
        m_lastError = "Invalid URL format: " + url;
        return false;
    };
    // Only the URL's side is lowered, so the prefix must be passed in lower case. The cast matters
    // because tolower is undefined for negative char values.
    const auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size())
            return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i])
                return false;
        }
        return true;
    };
    std::size_t pos = 0;
    if (startsWithNoCase("https://"))
        pos = 8;
    else if (startsWithNoCase("http://"))
        pos = 7;
    else
        return invalid();
    // min turns npos into the URL's length, so a host that runs to the end needs no case of its
    // own.
    const std::size_t hostEnd = std::min(url.find_first_of(":/", pos), url.size());
    if (hostEnd == pos)
        return invalid();
    std::string digits;
    std::size_t pathStart = hostEnd;
    if (hostEnd < url.size() && url[hostEnd] == ':') {
        // Everything between the colon and the next slash must be digits: a colon with nothing
        // after it is refused, not read as the default port.
        pathStart = std::min(url.find('/', hostEnd), url.size());
        digits = url.substr(hostEnd + 1, pathStart - hostEnd - 1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return invalid();
    }
    // The path runs to the end of the URL and holds no line break.
    if (url.find_first_of("\r\n", pathStart) != std::string::npos)
        return invalid();
    // Without a port both schemes get 443, as the connection is TLS either way.
    int parsedPort = 443;
    if (!digits.empty()) {
        // from_chars reports a value beyond int as an error, where atoi would be undefined. 70000
        // and 0 still pass here and are refused by TcpConnect's range check.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsedPort);
        if (ec != std::errc() || p != digits.data() + digits.size()) {
            // More digits than a port can ever have.
            return invalid();
        }
    }
    host = url.substr(pos, hostEnd - pos);
    port = parsedPort;
    // A request line needs a target, so a URL that stops after the host asks for the root path. A
    // query stays part of the path.
    path = pathStart < url.size() ? url.substr(pathStart) : "/";
    return true;
}

// Turns the outcome of SocketIo::connectTo into an error text. The caller owns the returned socket
// and closes it.
int SmartCardSslClient::TcpConnect(const std::string &host, int port)
{
    // The resolver would wrap a port above 65535 around to another port: refuse it instead.
    if (port < 1 || port > 65535) {
        m_lastError = "Failed to connect to " + host + ":" + std::to_string(port);
        return -1;
    }
    bool timedOut = false;
    int error = 0;
    const int socket = SocketIo::connectTo(host, port, m_timeoutSeconds, &error, &timedOut);
    if (socket >= 0)
        return socket;
    // A resolver error is tested first because no connection was tried then, and timedOut says
    // nothing.
    if (error != 0)
        m_lastError = "getaddrinfo failed: " + std::to_string(error);
    else if (timedOut)
        m_lastError = "Failed to connect to " + host + ":" + std::to_string(port) + " (no answer within "
                      + std::to_string(m_timeoutSeconds) + " s)";
    else
        m_lastError = "Failed to connect to " + host + ":" + std::to_string(port);
    return -1;
}

// Entries are taken oldest first, so the text starts with the root cause. The queue belongs to the
// thread, not the connection: an entry left in it could make a later SSL_get_error report a
// failure that is not its own.
std::string SmartCardSslClient::GetOpenSslErrors()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += " | ";
        text += buffer;
    }
    return text.empty() ? "Unknown error" : text;
}

// The caller owns the context and frees it with SSL_CTX_free, at the latest when its request ends.
SSL_CTX *SmartCardSslClient::CreateClientContext()
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        m_lastError = "SSL_CTX_new failed";
        return nullptr;
    }
    // Equal upper and lower bounds pin the version: a server that does not speak TLS 1.2 fails the
    // handshake.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A renegotiation the server asks for would be a second handshake, signed by the card again.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    // Without a callback OpenSSL's own verdict stands, so a chain that does not lead to a root in
    // the store makes SSL_connect fail.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    X509_STORE *roots = Roots();
    if (!roots) {
        m_lastError = "The trusted root certificates could not be loaded";
        SSL_CTX_free(context);
        return nullptr;
    }
    // The set1 form takes a reference of its own, so freeing the context leaves m_roots alive.
    // SSL_CTX_set_cert_store would hand the store over, and the first request's end would destroy
    // it for the next.
    SSL_CTX_set1_cert_store(context, roots);
    return context;
}

X509_STORE *SmartCardSslClient::Roots()
{
    // The outcome is kept for the life of the object, failure too: once m_roots is null, each
    // later request fails without another try. call_once also makes a second thread wait until the
    // store is complete.
    std::call_once(m_rootsRead, [this] {
        m_roots = X509_STORE_new();
        if (!m_roots)
            return;
        // The system's roots through the hashed folder, looked up on demand, and the bundle file
        // when one is named.
        const char *rootsDir = std::getenv(X509_get_default_cert_dir_env());
        const bool systemRoots = X509_STORE_load_path(m_roots, rootsDir ? rootsDir : X509_get_default_cert_dir()) == 1;
        // An unset variable counts as success, as the folder serves alone then. A variable that
        // names an unreadable file fails the whole store.
        const char *rootsFile = std::getenv(X509_get_default_cert_file_env());
        const bool rootsFileLoaded = !rootsFile || X509_STORE_load_file(m_roots, rootsFile) == 1;
        // Loading may leave entries in the error queue, which the handshake's SSL_get_error would
        // take for its own.
        ERR_clear_error();
        if (!systemRoots || !rootsFileLoaded) {
            // A store that trusts nothing would fail every handshake with a reason that misleads.
            X509_STORE_free(m_roots);
            m_roots = nullptr;
            DebugOutput::writeLine("[SmartCardSslClient] The system's trusted roots could not be loaded");
            return;
        }
        if (!m_caFile.empty() && X509_STORE_load_file(m_roots, m_caFile.c_str()) != 1) {
            // Only the system's roots then; the handshake tells whether they suffice, and a
            // failed one names this as the likely reason.
            m_caFileFault = "Extra CA file could not be loaded: " + m_caFile;
            DebugOutput::writeLine("[SmartCardSslClient] " + m_caFileFault);
            ERR_clear_error();
        }
    });
    return m_roots;
}

// On success the caller owns the session. The socket remains the caller's in both cases:
// SSL_set_fd does not pass on ownership, so SSL_free leaves it open.
SSL *SmartCardSslClient::StartTls(SSL_CTX *context, int socket, const std::string &host, int port,
                                  const char *component)
{
    SSL *ssl = SSL_new(context);
    if (!ssl) {
        m_lastError = "SSL_new failed";
        DebugOutput::writeLine(std::string(component) + " SSL_new failed");
        return nullptr;
    }
    // The certificate must name the host of the URL: a setting that did not take would leave the
    // name unchecked, so it ends the connection.
    const bool named = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                                         : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1
                                               && SSL_set1_host(ssl, host.c_str()) == 1;
    // This must precede the handshake, during which the certificate is checked. An IP address is
    // compared with the certificate's address entries and sent without a server name, since that
    // extension carries DNS names only. A DNS name is set twice: once for the server to choose its
    // certificate, once for the check.
    if (!named || SSL_set_fd(ssl, socket) != 1) {
        m_lastError = "SSL_connect failed: the connection to " + host + " could not be set up: " + GetOpenSslErrors();
        SSL_free(ssl);
        return nullptr;
    }
    DebugOutput::writeLine(std::string(component) + " Starting TLS handshake...");
    for (;;) {
        // Called again after each wait, it resumes the handshake where it stopped.
        const int result = SSL_connect(ssl);
        if (result == 1)
            return ssl;
        const int code = SSL_get_error(ssl, result);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            // The limit starts afresh with each wait, so it bounds the peer's silence, not the
            // whole handshake: with 30 s, three waits of 20 s pass.
            if (SocketIo::wait(socket, code == SSL_ERROR_WANT_WRITE, m_timeoutSeconds))
                continue;
            m_lastError = "SSL_connect failed: TLS handshake with " + host + ":" + std::to_string(port)
                          + " timed out after " + std::to_string(m_timeoutSeconds) + " s";
            ERR_clear_error();
        } else {
            m_lastError = "SSL_connect failed: " + std::to_string(code) + " - " + GetOpenSslErrors();
            // What is wrong with the server's certificate, in words an operator can act on.
            if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
                // The verdict is stored in the session, so it is still readable after the error
                // queue was drained, but must be fetched before SSL_free.
                m_lastError += std::string(" (server certificate: ") + X509_verify_cert_error_string(verify) + ")";
                if (!m_caFileFault.empty())
                    m_lastError += " | " + m_caFileFault;
            }
        }
        SSL_free(ssl);
        return nullptr;
    }
}

// Partial writes are not enabled, so a positive result means that the whole request went out. A
// retry has to pass the same buffer and length, which holds because the request does not change
// inside the loop.
bool SmartCardSslClient::WriteRequest(SSL *ssl, const std::string &request, int socket)
{
    for (;;) {
        const int result = SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        if (result > 0)
            return true;
        const int code = SSL_get_error(ssl, result);
        // A wait that runs out falls through to the same failure as a broken connection.
        if ((code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
            && SocketIo::wait(socket, code == SSL_ERROR_WANT_WRITE, m_timeoutSeconds))
            continue;
        m_lastError = "SSL_write failed: " + GetOpenSslErrors();
        return false;
    }
}

// Collects bytes until the framing calls the answer complete, the peer ends the connection or
// something fails. All returns but the complete one go through the two lambdas, so a false result
// has its text set and the answer emptied.
bool SmartCardSslClient::ReadResponse(SSL *ssl, int socket, bool headRequest, ReadLog log, std::string &answer)
{
    const std::string tag = log == ReadLog::mutual ? "[HttpsGetWithSmartCard] " : "[SimpleHttpsRequest] ";
    answer.clear();
    char buffer[readChunk];
    // An answer to HEAD may state a body length although no body follows, so the framing has to
    // know the method.
    HttpFraming framing(headRequest);
    int calls = 0;
    // The text is passed by value, built before the answer is cleared, so callers can quote
    // answer.size() in it.
    const auto failed = [&](std::string text) {
        m_lastError = std::move(text);
        DebugOutput::writeLine(tag + m_lastError);
        answer.clear();
        return false;
    };
    // The peer ended the connection: the answer stands unless its head said it goes on.
    const auto ended = [&] {
        if (framing.isDelimited())
            return failed("The answer was cut off after " + std::to_string(answer.size()) + " bytes");
        answer = HttpFraming::decode(answer, headRequest);
        return true;
    };
    for (;;) {
        const int result = SSL_read(ssl, buffer, readChunk);
        ++calls;
        if (result > 0) {
            // Tested before appending, so the answer never grows past the limit. At 4193000 bytes
            // a chunk of 4095 would make 4197095, above 4194304, and is refused; exactly 4194304
            // is allowed.
            if (answer.size() + static_cast<std::size_t>(result) > maxAnswerBytes) {
                // No real answer comes near; holding more would only let a peer fill the memory.
                ERR_clear_error();
                return failed("The answer exceeds " + std::to_string(maxAnswerBytes) + " bytes");
            }
            answer.append(buffer, static_cast<std::size_t>(result));
            if (log == ReadLog::mutual)
                DebugOutput::writeLine(tag + "SSL_read #" + std::to_string(calls) + ": " + std::to_string(result) + " bytes");
            // A whole answer ends the read even when the server keeps the connection open.
            if (framing.isComplete(answer)) {
                answer = HttpFraming::decode(answer, headRequest);
                return true;
            }
            continue;
        }
        if (result == 0) {
            if (log == ReadLog::mutual)
                DebugOutput::writeLine(tag + "SSL_read: connection closed (0)");
            return ended();
        }
        const int code = SSL_get_error(ssl, result);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            if (log == ReadLog::mutual)
                DebugOutput::writeLine(tag + "SSL_read: WANT_READ/WRITE, ssl_error=" + std::to_string(code));
            // The direction follows what OpenSSL asked for, not the fact that this is a read.
            // Waiting for the wrong one could sit out the time-out with the connection ready.
            if (SocketIo::wait(socket, code == SSL_ERROR_WANT_WRITE, m_timeoutSeconds))
                continue;
            ERR_clear_error();
            return failed("No answer from the server within " + std::to_string(m_timeoutSeconds) + " s");
        }
        if (code == SSL_ERROR_ZERO_RETURN) {
            if (log == ReadLog::mutual)
                DebugOutput::writeLine(tag + "SSL_read: close_notify received");
            return ended();
        }
        // The end of the connection without close_notify is how many servers end an answer;
        // a reset or a broken record is not.
        const int savedErrno = errno;
        // The entry is peeked at, not taken, because GetOpenSslErrors still has to report it
        // below. OpenSSL 3 gives a missing close_notify this reason under SSL_ERROR_SSL.
        const bool plainEnd = code == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
        if (log == ReadLog::mutual) {
            DebugOutput::writeLine(tag + "SSL_read error: ssl_error=" + std::to_string(code));
        } else {
            DebugOutput::writeLine(tag + "SSL_read error: " + std::to_string(code));
        }
        const long verify = SSL_get_verify_result(ssl);
        // With a system error and an empty queue, errno is the only account left; it was saved
        // before logging could overwrite it. Otherwise the queue is drained, even if the end then
        // proves a normal one.
        const std::string errors = code == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                       ? std::string(savedErrno != 0 ? std::strerror(savedErrno) : "connection ended")
                                       : GetOpenSslErrors();
        if (log == ReadLog::mutual) {
            DebugOutput::writeLine(tag + "OpenSSL error stack: " + errors);
            if (verify != X509_V_OK)
                DebugOutput::writeLine(tag + "SSL verify result: " + std::to_string(verify));
        }
        // The framing still has its say in ended(): an answer whose head promised more is refused
        // as cut off.
        if (plainEnd)
            return ended();
        return failed("The answer was cut off after " + std::to_string(answer.size()) + " bytes: " + errors);
    }
}

// Blocks the calling thread until the answer is in or a step has failed. An empty result is the
// failure sign, and LastError holds the cause.
std::string SmartCardSslClient::SimpleHttpsRequest(const std::string &method, const std::string &url,
                                                   const std::map<std::string, std::string> &headers,
                                                   const std::string &body)
{
    const std::string tag = "[SimpleHttpsRequest] ";
    // Declared before the socket exists, so it is destroyed after the last write. A peer that has
    // closed then causes a write error instead of a SIGPIPE that ends the process.
    SocketIo::PipeGuard pipeGuard;
    m_lastError.clear();
    DebugOutput::writeLine(tag + method + " " + url);
    std::string host;
    std::string path;
    int port = 0;
    if (!ParseUrlSimple(url, host, path, port)) {
        DebugOutput::writeLine(tag + "ParseUrlSimple failed: " + m_lastError);
        return {};
    }
    DebugOutput::writeLine(tag + "Host: " + host + ", Port: " + std::to_string(port) + ", Path: " + path);
    // The path is left out because ParseUrlSimple has refused line breaks in it; the host was not
    // examined there.
    bool headersSound = !holdsLineBreak(method) && !holdsLineBreak(host);
    for (const auto &[name, value] : headers)
        headersSound = headersSound && !holdsLineBreak(name) && !holdsLineBreak(value);
    if (!headersSound) {
        // Named without its text: header values are never written out.
        m_lastError = "Invalid request: a line break in the method, host or a header";
        DebugOutput::writeLine(tag + m_lastError);
        return {};
    }

    // Made before connecting, so missing roots fail the request without any network traffic.
    SSL_CTX *context = CreateClientContext();
    if (!context) {
        DebugOutput::writeLine(tag + "SSL_CTX_new failed");
        return {};
    }
    const int socket = TcpConnect(host, port);
    if (socket < 0) {
        DebugOutput::writeLine(tag + "TCP connection failed: " + m_lastError);
        SSL_CTX_free(context);
        return {};
    }
    DebugOutput::writeLine(tag + "TCP connection established");
    SSL *ssl = StartTls(context, socket, host, port, "[SimpleHttpsRequest]");
    if (!ssl) {
        DebugOutput::writeLine(tag + "TLS handshake failed: " + m_lastError);
        SocketIo::close(socket);
        SSL_CTX_free(context);
        return {};
    }
    DebugOutput::writeLine(tag + "TLS handshake successful");

    std::string request = method + " " + path + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    bool hasContentType = false;
    bool hasAccept = false;
    // The caller's headers go first, in the map's order, and the flags keep the defaults below
    // from being added beside them.
    for (const auto &[name, value] : headers) {
        request += name + ": " + value + "\r\n";
        hasContentType = hasContentType || name == "Content-Type";
        hasAccept = hasAccept || name == "Accept";
    }
    if (!body.empty() && !hasContentType)
        request += "Content-Type: application/json\r\n";
    if (!hasAccept)
        request += "Accept: application/json\r\n";
    // size() counts bytes, as the header requires: a two-byte UTF-8 letter counts as 2. An empty
    // body gets neither a length nor a default type.
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // One connection serves one request, so the server is asked to close after answering. The
    // empty line ends the head, and the body must follow it directly.
    request += "Connection: close\r\n\r\n";
    request += body;

    DebugOutput::writeLine(tag + "Sending HTTP request:");
    DebugOutput::writeLine(requestLine(request));
    std::string answer;
    if (!WriteRequest(ssl, request, socket)) {
        DebugOutput::writeLine(tag + "SSL_write failed: " + m_lastError);
        SSL_shutdown(ssl);
    } else {
        DebugOutput::writeLine(tag + "HTTP request sent, reading response");
        // The result can be ignored because a failed read leaves the answer empty, which is what
        // the caller tests.
        ReadResponse(ssl, socket, method == "HEAD", ReadLog::plain, answer);
        DebugOutput::writeLine(tag + "Response total size: " + std::to_string(answer.size()));
        SSL_shutdown(ssl);
    }
    // The session refers to the socket's number and goes first; once closed, that number may be
    // given to another thread's file.
    SSL_free(ssl);
    SocketIo::close(socket);
    SSL_CTX_free(context);
    return answer;
}

} // namespace pavise
