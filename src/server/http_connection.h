#pragma once

#include "server/api_response.h"
#include "server/connection_socket.h"
#include "server/http_request_parser.h"
#include "server/router.h"
#include "utils/timer.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <deque>
#include <memory>

namespace korvena {

class ApiHttpServer;

// One client connection of the local API. Requests are read while fewer than the pipelining
// limit wait for replies; each runs as its own coroutine, and the replies are written strictly in
// request order. A connection that owes no reply and has not sent a whole head in time is closed,
// and so is one whose body falls behind the minimum rate; a client that leaves its replies unread
// is not read from until they drain, and is closed when they do not. A request that cannot be
// served (broken, too large, past the server's memory ceiling) is answered with its status after
// the replies before it, and the connection then ends. A client that asks to be told before it
// sends a body (Expect: 100-continue) is told as soon as the head is read: its refusal, or 100
// once the replies before it are out. A client that has sent all it will is served what it sent,
// and the connection ends after the last reply.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    HttpConnection(ConnectionSocket *socket, ApiHttpServer *server, quint64 waitingSince);
    ~HttpConnection() override;

    // Owes no reply and has nothing left to send, and has either no whole head of a request read
    // or a body that comes slower than the minimum rate: closing it loses nothing its client was
    // promised, or was about to be.
    [[nodiscard]] bool canMakeRoom() const;
    // A whole head is in and its body is still coming.
    [[nodiscard]] bool isReadingBody() const { return m_bodyStart >= 0; }
    // Reads what its client has sent and the loop has not yet seen: a request that has arrived
    // takes the connection out of those that can make room.
    void readArrived();
    // When it began to wait for a request, in the server's order of events (smaller is longer).
    [[nodiscard]] quint64 waitingSince() const { return m_waitingSince; }

    // A reply as it goes on the wire, with its Date; an interim (1xx) one has no Content-Length.
    [[nodiscard]] static QByteArray replyBytes(const ApiResponse &response, bool withBody, bool closeAfter);

private:
    struct Pending
    {
        quint64 id = 0;
        std::optional<ApiResponse> response;
        bool withBody = true;
        bool closeAfter = false;
        bool refused = false; // the server's own refusal, not a handler's reply
        bool framingFaulty = false; // HTTP/1.0 with Transfer-Encoding: closed after it as after a refusal
        QString method;
        QString url;
        QElapsedTimer elapsed;
        qint64 held = 0;
    };

    void onReadyRead();
    void onReadFinished();
    // A head whose body is still to come: refused at once, or its client told to send the body.
    bool answerHead();
    void handle(ApiRequest request);
    void addressOf(ApiRequest &request) const;
    void refuse(ApiResponse response);
    void writeContinue();
    void complete(quint64 id, ApiResponse response);
    void flush();
    void write(const Pending &pending);
    void startDraining(bool heardOut);
    // Drops what still comes for a while; a refused client still sending its body is heard out.
    void startLinger(bool whileSending);
    void lingerOn();
    bool updateHeld();
    void updateIdleTimer();
    void onIdle();
    void armBodyDeadline();
    void onBodyDeadline();
    [[nodiscard]] bool isBodySlow() const;
    [[nodiscard]] bool isSendBacklogged() const;
    void onBytesWritten();
    void resumeLater();
    static QCoro::Task<> run(QPointer<HttpConnection> self, quint64 id, std::shared_ptr<const Router> router,
                             ApiRequest request);

    ConnectionSocket *m_socket;
    QPointer<ApiHttpServer> m_server;
    QHostAddress m_peer;
    HttpRequestParser m_parser;
    std::deque<Pending> m_pending;
    quint64 m_nextId = 0;
    quint64 m_waitingSince = 0;
    qint64 m_held = 0;        // taken from the server's ceiling
    qint64 m_pendingHeld = 0; // of that, the requests that wait for their replies
    bool m_closing = false;   // no further request is read
    bool m_draining = false;  // the last reply is out: input is dropped until the client leaves
    bool m_reading = false;
    bool m_resumeQueued = false;
    bool m_sendPaused = false;  // replies past the bound: reading waits for them to drain
    bool m_continueOwed = false; // a 100 for the head read, once the replies before it are out
    std::int64_t m_bodyStart = -1; // monotonic time the current body began, -1 outside a body
    qint64 m_bodyBytes = 0;
    Timer m_idle;
    Timer m_linger;
    std::int64_t m_lingerStart = -1; // monotonic time a refused client's rest began to be dropped, -1 when not heard out
    Timer m_body;
    Timer m_send;
};

} // namespace korvena
