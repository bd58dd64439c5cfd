// The back end's stand-in for the plug-in's tests: TLS 1.2 on loopback with a server certificate for
// "localhost". It asks every client for a certificate without requiring one; the token endpoint
// answers only a client whose certificate the test CA issued. Each request is logged as one JSON line
// (request line, headers in order, body, client certificate), and scripted raw answers are served
// for the parsers: /raw/NAME writes the file NAME of the answers folder and closes, /raw-open/NAME
// writes it and keeps the connection open, /silence reads the request and never answers.
//
//   backend_server --cert F --key F --ca F --log F [--answers DIR] [--port N]
//                  [--token T] [--expires-at ISO]
// Prints "PORT <n>" once listening; ends on SIGTERM.

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Filled by main before the first connection thread starts and only read after that, which is why
// the threads use it without a lock.
struct Options
{
    std::string cert, key, ca, log, answers;
    // With 0 the kernel picks a free port, and main prints the one it got.
    int port = 0;
    std::string token = "test-access-token";
    std::string expiresAt = "2099-01-01T00:00:00.000Z";
};

Options options;
// Held while a line is appended to the log, so that lines from connections served at the same time
// do not mix.
std::mutex logMutex;

// Two lower-case digits per byte, high half first: 0xAF becomes "af".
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

// Blocks until some bytes arrive and appends them. False means that the client closed or the
// connection failed, and callers stop reading then.
bool readMore(SSL *ssl, std::string &buffer)
{
    char chunk[4096];
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

void writeAll(SSL *ssl, const std::string &bytes)
{
    // SSL_write has no defined behaviour for a length of zero, and an empty answer file would lead
    // to one.
    if (!bytes.empty())
        SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
}

// Content-Length counts bytes of the body, not characters. "Connection: close" matches serve(),
// which handles one request and then closes.
std::string answer(int status, const std::string &reason, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason
           + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

void waitForClose(SSL *ssl)
{
    // Keeps the connection until the client gives up (or two minutes pass).
    const int fd = SSL_get_fd(ssl);
    pollfd entry{fd, POLLIN, 0};
    // A quiet turn lasts 100 ms, so 1200 of them make the two minutes; a turn that finds bytes
    // ends sooner.
    for (int i = 0; i < 1200; ++i) {
        if (poll(&entry, 1, 100) > 0) {
            char c[256];
            // What the client still sends is thrown away. The read is there to notice the close,
            // which it reports as 0 or less.
            if (SSL_read(ssl, c, sizeof c) <= 0)
                return;
        }
    }
}

// Runs on its own thread and owns fd: every way out must free the SSL object and also close the
// descriptor, since SSL_set_fd does not hand the socket over to OpenSSL. The order is handshake,
// request, log line, answer.
void serve(SSL_CTX *context, int fd)
{
    SSL *ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    // A failed handshake ends here and leaves no line in the log.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
        return;
    }
    std::string buffer;
    std::size_t headerEnd;
    // The head may arrive in several pieces, so the search is repeated after each read. If the
    // client stops before the blank line, headerEnd stays npos: the log entry then holds only the
    // certificate, and the empty path gets the echo answer.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(ssl, buffer))
            break;
    }
    nlohmann::ordered_json entry;
    std::string path;
    if (headerEnd != std::string::npos) {
        const std::string head = buffer.substr(0, headerEnd);
        const std::string requestLine = head.substr(0, head.find("\r\n"));
        std::size_t contentLength = 0;
        nlohmann::ordered_json headers = nlohmann::ordered_json::array();
        // At the top of each turn pos is at the line break before the next header, so adding 2
        // reaches its first character. The head was cut before its final blank line, so the last
        // header ends at head.size() instead of at a line break.
        for (std::size_t pos = head.find("\r\n"); pos != std::string::npos && pos < head.size();) {
            pos += 2;
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            const std::string line = head.substr(pos, end - pos);
            const auto colon = line.find(':');
            const std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            // For an empty value or one of spaces only the search gives npos, and erase then
            // clears the whole string.
            value.erase(0, value.find_first_not_of(' '));
            headers.push_back({name, value});
            if (strcasecmp(name.c_str(), "Content-Length") == 0)
                contentLength = std::stoul(value);
            pos = end;
        }
        // The 4 is the length of the blank line after the head. The loop also ends when the client
        // closes early, so the logged body can be shorter than announced.
        while (buffer.size() - headerEnd - 4 < contentLength && readMore(ssl, buffer)) {
        }
        const auto firstSpace = requestLine.find(' ');
        // The part between the first and the last space: "GET /raw/a HTTP/1.1" gives "/raw/a". A
        // query stays part of it, so "/silence?x" does not match "/silence" below.
        path = requestLine.substr(firstSpace + 1, requestLine.rfind(' ') - firstSpace - 1);
        entry["requestLine"] = requestLine;
        entry["headers"] = headers;
        entry["body"] = buffer.substr(headerEnd + 4);
    }
    // This call adds a reference to the certificate, which the X509_free below gives back.
    X509 *peer = SSL_get1_peer_certificate(ssl);
    // The verify result is also X509_V_OK when the client sent no certificate, so the test for
    // peer has to come first.
    const bool trustedPeer = peer && SSL_get_verify_result(ssl) == X509_V_OK;
    if (peer) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(peer, EVP_sha256(), digest, &length);
        char subject[512];
        X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);
        entry["clientCertificate"] = {{"subject", subject}, {"sha256", hex(digest, length)}, {"trusted", trustedPeer}};
        X509_free(peer);
    } else {
        entry["clientCertificate"] = nullptr;
    }
    {
        // Logged before the answer is written, so a client that has its answer can already find
        // its request in the file. The stream is destroyed before the lock, which means the line
        // is flushed while the mutex is still held.
        std::lock_guard lock(logMutex);
        std::ofstream log(options.log, std::ios::app);
        log << entry.dump() << "\n";
    }

    if (path == "/api/v3/sdc/token") {
        if (trustedPeer)
            writeAll(ssl, answer(200, "OK", nlohmann::ordered_json{{"token", options.token},
                                                                  {"expiresAt", options.expiresAt}}.dump()));
        else
            writeAll(ssl, answer(401, "Unauthorized", R"({"message":"Client certificate required"})"));
    } else if (path.rfind("/raw/", 0) == 0 || path.rfind("/raw-open/", 0) == 0) {
        const bool keepOpen = path.rfind("/raw-open/", 0) == 0;
        // The search starts at 1 to skip the leading slash and finds the one after the prefix, so
        // "/raw-open/a.txt" gives "a.txt".
        const std::string name = path.substr(path.find('/', 1) + 1);
        std::ifstream file(options.answers + "/" + name, std::ios::binary);
        // Only a plain file name is taken: one with a slash or ".." gets the same 404 as a file
        // that does not open.
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos || !file) {
            writeAll(ssl, answer(404, "Not Found", R"({"message":"No such answer"})"));
        } else {
            // The bytes go out unchanged, so the file itself must hold the status line and headers
            // if the client is to see any.
            writeAll(ssl, std::string(std::istreambuf_iterator<char>(file), {}));
            if (keepOpen)
                waitForClose(ssl);
        }
    } else if (path == "/silence") {
        waitForClose(ssl);
    } else {
        writeAll(ssl, answer(200, "OK", nlohmann::ordered_json{{"path", path}}.dump()));
    }
    // Sends the TLS close notice, so that the client can tell a finished answer from a cut
    // connection; it needs the SSL object and the open socket.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
}

} // namespace

// Options are read as pairs of name and value, and an unknown name ends the program with 2. Setup
// errors end it with 1. After that the accept loop has no exit of its own.
int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--cert") options.cert = value;
        else if (name == "--key") options.key = value;
        else if (name == "--ca") options.ca = value;
        else if (name == "--log") options.log = value;
        else if (name == "--answers") options.answers = value;
        else if (name == "--port") options.port = std::stoi(value);
        else if (name == "--token") options.token = value;
        else if (name == "--expires-at") options.expiresAt = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            return 2;
        }
    }
    // Without this, writing to a client that has already closed could end the whole process
    // instead of failing that one write.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    // The same version as minimum and maximum leaves TLS 1.2 as the only choice.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, options.cert.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, options.key.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_load_verify_locations(context, options.ca.c_str(), nullptr) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    // This list only tells clients which issuers the server names in its certificate request; the
    // check itself uses the CA loaded above.
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(options.ca.c_str()));
    // Ask for a certificate, require none: a certificate that does not verify is still accepted at the
    // handshake and only refused by the token endpoint.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // Lets a restarted server bind a fixed port again while old connections on it are still timing
    // out.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        perror("bind");
        return 1;
    }
    socklen_t length = sizeof address;
    // Reads back the bound address, which holds the real port when 0 was asked for.
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::printf("PORT %d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered and this process does not return from main, so without the
    // flush a waiting parent would not see the port.
    std::fflush(stdout);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // Nothing joins the thread; serve() cleans up its own connection, and the shared context
        // is kept for the life of the process.
        std::thread(serve, context, fd).detach();
    }
}
