#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QSocketNotifier;

namespace korvena {

// One accepted TCP connection, read and written on the event loop without blocking. A client may
// shut only its sending side once it has sent its request and still read the reply: that end of
// its bytes is told apart (readFinished()) and the connection stays open for what is owed to it,
// where QTcpSocket would take it for the end of the connection and drop what it had still to send.
// Nothing is read ahead: read() takes from what the kernel holds, and readyRead() is told again
// only once the reader has read.
class ConnectionSocket : public QObject
{
    Q_OBJECT

public:
    enum class State { connected, closing, closed };

    // Takes over an accepted socket's descriptor, which it closes.
    explicit ConnectionSocket(qintptr descriptor, QObject *parent = nullptr);
    ~ConnectionSocket() override;
    ConnectionSocket(const ConnectionSocket &) = delete;
    ConnectionSocket &operator=(const ConnectionSocket &) = delete;

    [[nodiscard]] const QHostAddress &peerAddress() const { return m_peer; }
    [[nodiscard]] const QHostAddress &localAddress() const { return m_local; }
    [[nodiscard]] quint16 localPort() const { return m_localPort; }
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool isConnected() const { return m_state == State::connected; }
    // The client has sent all it will: it shut its sending side, or closed.
    [[nodiscard]] bool isReadFinished() const { return m_readFinished; }

    // Bytes of the client's that have come and are not read yet.
    [[nodiscard]] qint64 bytesAvailable() const;
    // Up to maxSize of them.
    QByteArray read(qint64 maxSize);
    // Queued, and sent as fast as the client takes it.
    void write(QByteArrayView bytes);
    [[nodiscard]] qint64 bytesToWrite() const { return m_unsent.size(); }

    // Closes once all that is queued has been sent; nothing is read meanwhile.
    void disconnectFromHost();
    // Closes now, dropping what is queued.
    void abort();

Q_SIGNALS:
    void readyRead();
    void readFinished();
    void bytesWritten(qint64 bytes);
    // Closed, by either side or by a failure of the connection.
    void disconnected();

private:
    void onReadable();
    void onWritable();
    void close();
    void watchReading(bool on);

    int m_descriptor;
    QHostAddress m_peer;
    QHostAddress m_local;
    quint16 m_localPort = 0;
    State m_state = State::connected;
    bool m_readFinished = false;
    QByteArray m_unsent;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};

} // namespace korvena
