/*
 * Lets a second process ask the running one, over a local socket, to bring up its window. The
 * running side constructs a channel and calls listen(); a client then sends one request line, gets
 * one answer line and is disconnected. The asking side calls askToShow with a path from pathFor,
 * so both sides must name the same data folder. The server half works through Qt signals and needs
 * an event loop, while askToShow waits on the socket itself.
 */
#include "utils/instance_channel.h"

#include "utils/logger.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// The newline marks a message as complete for both ends: the server waits for a whole line,
// askToShow reads until one ends.
constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView shownAnswer = "shown\n";
constexpr QByteArrayView noWindowAnswer = "no window\n";
constexpr int answerLimitMs = 5000;

} // namespace

InstanceChannel::InstanceChannel(QString path, std::function<bool()> show, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_show(std::move(show)), m_server(new QLocalServer(this))
{
    // Takes effect only when set before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting clients, so the queue is emptied.
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine())
                    return;
                // Takes at most 64 bytes. Anything but the exact request gets the "no window"
                // answer without m_show being called.
                const QByteArray request = socket->readLine(64);
                QByteArrayView answer = noWindowAnswer;
                if (request == showRequest) {
                    const bool shown = m_show && m_show();
                    Logger::info(shown ? "Another start of korvena asked for the window: shown"
                                       : "Another start of korvena asked for the window: there is none");
                    answer = shown ? shownAnswer : noWindowAnswer;
                }
                socket->write(answer.data(), answer.size());
                // The socket closes only after the pending answer has been written.
                socket->disconnectFromServer();
            });
            // A client that never asks is not kept.
            QTimer *limit = new QTimer(socket);
            // As a child of the socket, the timer dies with a client that finished in time.
            limit->setSingleShot(true);
            connect(limit, &QTimer::timeout, socket, &QLocalSocket::abort);
            limit->start(answerLimitMs);
        }
    });
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listen()
{
    // This would remove a live server's socket file too, which is why the lock must be held first.
    QLocalServer::removeServer(m_path);
    return m_server->listen(m_path);
}

QString InstanceChannel::errorString() const
{
    return m_server->errorString();
}

QString InstanceChannel::pathFor(const QString &dataFolder)
{
    // Made absolute so that a relative and an absolute spelling give one name; symbolic links are
    // not resolved.
    const QByteArray folder = QFile::encodeName(QDir(dataFolder).absolutePath());
    const QString name = QString::fromLatin1(QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(u"korvena-"_s + name);
}

InstanceChannel::Answer InstanceChannel::askToShow(const QString &path)
{
    // The running korvena may be a moment away from listening (it took the lock just now).
    const QDeadlineTimer deadline(answerLimitMs);
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(path);
        // At least 1 ms, so a deadline that has just run out still allows one short wait.
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return Answer::noAnswer;
        QThread::msleep(100);
    }
    socket.write(showRequest.data(), showRequest.size());
    QByteArray answer;
    while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        answer += socket.readAll();
    }
    // The server closes after answering, so the wait may end with bytes still buffered.
    answer += socket.readAll();
    if (answer == shownAnswer)
        return Answer::shown;
    if (answer == noWindowAnswer)
        return Answer::noWindow;
    return Answer::noAnswer;
}

} // namespace korvena
