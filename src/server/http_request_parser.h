#pragma once

#include "server/api_request.h"

#include <QByteArray>

#include <optional>

namespace korvena {

// Reads HTTP/1.1 requests from a connection's bytes, one after the other, as they arrive. Each
// byte is looked at a bounded number of times whatever the input (no search from the start on
// every read, no recursion), and nothing past the limits is kept: a head above maxHeadBytes, or a
// body above maxRequestBytes (declared or, for chunked bodies, decoded), ends the connection's
// requests with the matching status. Framing is read as RFC 9112 writes it, so that nothing in
// front of korvena can split the same bytes into other requests: one Host (HTTP/1.0 may send
// none), chunks of hex sizes with well-formed extensions, trailers that are header fields.
// Methods are upper-cased; Upgrade asks for nothing here.
class HttpRequestParser
{
public:
    enum class State { head, body, failed };

    struct Failure
    {
        int status = 400;
        QByteArray text;
    };

    HttpRequestParser(qint64 maxRequestBytes, qsizetype maxHeadBytes);

    void append(QByteArrayView bytes);
    // The next whole request in the bytes so far; none while more is needed or after a failure.
    std::optional<ApiRequest> next();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] const Failure &failure() const { return m_failure; }
    // Bytes kept, and body bytes a complete head has announced but that have not come yet.
    [[nodiscard]] qint64 buffered() const { return m_buffer.size() - m_start; }
    [[nodiscard]] qint64 announced() const;
    // The request being read opened with an HTTP/1.0 request line.
    [[nodiscard]] bool isHttp10() const { return m_http10; }
    // The whole request head has come (and some of its body may still be missing).
    [[nodiscard]] bool hasHead() const { return m_state == State::body; }
    // That head, the body left out; valid while hasHead().
    [[nodiscard]] const ApiRequest &head() const { return m_request; }
    // The request being read, or the one that failed, is a HEAD as far as its request line has come.
    [[nodiscard]] bool isHead() const;

private:
    bool parseHead(QByteArrayView head);
    std::optional<bool> readChunked(); // true: body complete; false: more needed; none: failed
    void fail(int status, QByteArray text);
    void compact();

    qint64 m_maxRequestBytes;
    qsizetype m_maxHeadBytes;
    QByteArray m_buffer;
    qsizetype m_start = 0;     // where the current request begins in m_buffer
    qsizetype m_scanned = 0;   // how far the head has been searched for its end
    qsizetype m_bodyStart = 0;
    State m_state = State::head;
    Failure m_failure;
    ApiRequest m_request;
    bool m_http10 = false;
    bool m_failedHead = false;
    bool m_chunked = false;
    qint64 m_contentLength = 0;
    // Chunked bodies: where the next chunk line starts, the decoded body so far, trailer reading.
    qsizetype m_chunkPos = 0;
    bool m_inTrailer = false;
    qsizetype m_trailerBytes = 0;
};

} // namespace korvena
