/*
 * Runs time servers as child processes on loopback UDP ports. One child reports its port on
 * standard output; the other is given a port through a configuration file and is polled with real
 * client requests until it answers. Both constructors block until the server is ready or an
 * attempt fails, and record the outcome in members instead of throwing, so a test checks
 * isRunning() before it uses server(). The destructors end the children.
 */
#include "support/sntp_peers.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QStandardPaths>
#include <QThread>
#include <QUdpSocket>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvena::test {

namespace {

// When the variable is unset this is empty, and the responder's path then begins at /tools.
QString binaryDir()
{
    return qEnvironmentVariable("KORVENA_BINARY_DIR");
}

// Allows 3 s for an orderly exit and up to 3 s more after the kill. It returns at once for a
// process that was never started, which the first round of the chronyd loop relies on.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();    // SIGTERM to the process we started, by its pid
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// True once the server at the port answers a client request with a server-mode reply (of that
// stratum, when one is given).
bool answers(quint16 port, int stratum = -1)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0))
        return false;
    QByteArray request(48, '\0');
    // 0x23 is binary 00 100 011: no leap warning, version 4, mode 3 (client).
    request[0] = char(0x23);
    request[47] = 1;
    socket.writeDatagram(request, QHostAddress::LocalHost, port);
    if (!socket.waitForReadyRead(200))
        return false;
    const QByteArray reply = socket.receiveDatagram().data();
    // The size check comes first so that the indexing stays in range. The low three bits are the
    // mode, 4 for a server (0x24 & 7 = 4), and byte 1 is the stratum.
    return reply.size() >= 48 && (reply[0] & 7) == 4 && (stratum < 0 || quint8(reply[1]) == stratum);
}

} // namespace

// The probe socket closes on return, which frees the port for the caller but also for other
// processes.
quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

SntpResponder::SntpResponder(const QString &mode, double offsetSeconds)
{
    const QString program = binaryDir() + u"/tools/sntp_responder/sntp_responder"_s;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Fixed notation keeps small offsets free of an exponent: 0.00001 is passed as 0.000010.
    m_process.start(program, {u"--mode"_s, mode, u"--offset"_s, QString::number(offsetSeconds, 'f', 6)});
    if (!m_process.waitForStarted(20000))
        return;
    const QDeadlineTimer deadline(20000);
    // Port 0 means "not known yet", and it stays 0 if the child exits or the time runs out. From
    // "listening 4123", mid(10) leaves "4123".
    while (!deadline.hasExpired() && m_port == 0) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("listening "))
                m_port = quint16(line.mid(10).toUInt());
        }
    }
}

SntpResponder::~SntpResponder()
{
    // A stopped process does not act on SIGTERM until it is continued, so without this the
    // destructor would wait out the 3 s and then kill it.
    resume();
    stop(m_process);
}

void SntpResponder::pause()
{
    const qint64 pid = m_process.processId();
    // The pid is 0 when nothing runs, and kill() with pid 0 would stop the test's own process
    // group.
    if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0)
        return;
    // Stopped once /proc says so: a request sent after this returns is never answered.
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        stat.open(QIODevice::ReadOnly);
        const QByteArray fields = stat.readAll();
        stat.close();
        // The state letter follows the command name, which is in parentheses and may itself
        // contain one, hence the last ")". In "812 (sntp_responder) T 1" the letter is two
        // characters further on. An unreadable file has no ")" and ends the wait.
        const qsizetype end = fields.lastIndexOf(')');
        if (end < 0 || fields.mid(end + 2, 1) == "T")
            return;
        QThread::yieldCurrentThread();
    }
}

void SntpResponder::resume()
{
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGCONT);
}

QString SntpResponder::server() const
{
    return u"127.0.0.1:"_s + QString::number(m_port);
}

int SntpResponder::requestCount()
{
    // Takes in what the pipe already holds without waiting. An incomplete line stays buffered for
    // the next call, and the count carries on in m_requests.
    m_process.waitForReadyRead(0);
    while (m_process.canReadLine()) {
        if (m_process.readLine().startsWith("request "))
            ++m_requests;
    }
    return m_requests;
}

ChronyServer::ChronyServer()
{
    const QString chronyd = QStandardPaths::findExecutable(u"chronyd"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s});
    if (chronyd.isEmpty()) {
        m_failure = u"chronyd is not installed (scripts/install-deps installs it)"_s;
        return;
    }
    // chronyd cannot be told to take any free port and say which: a port free a moment ago is
    // tried, and another one when something else took it in between (its answer then is not
    // ours: chronyd answers with its "local stratum").
    for (int attempt = 0; attempt < 5 && !m_ready; ++attempt) {
        stop(m_process);
        // False means another port would not help, so the loop ends. True with m_ready still false
        // leads to a new attempt.
        if (!tryStart(chronyd, freeUdpPort()))
            return;
    }
}

bool ChronyServer::tryStart(const QString &chronyd, quint16 port)
{
    m_port = port;
    const QString dir = m_dir.path();
    QFile config(dir + u"/chrony.conf"_s);
    if (!config.open(QIODevice::WriteOnly)) {
        m_failure = u"cannot write chrony.conf"_s;
        return false;
    }
    // Each arg() fills the lowest-numbered marker left, so the calls follow the numbers %1, %2, %3
    // and not the order in the text; both %2 get the folder.
    config.write(QStringLiteral("port %1\n"
                                "bindaddress 127.0.0.1\n"
                                "local stratum %3\n"
                                "allow 127.0.0.1\n"
                                "cmdport 0\n"
                                "pidfile %2/chronyd.pid\n"
                                "driftfile %2/drift\n")
                     .arg(m_port)
                     .arg(dir)
                     .arg(stratum)
                     .toUtf8());
    config.close();

    QStringList arguments{u"-x"_s, u"-d"_s, u"-f"_s, config.fileName()};
    // As root chronyd would switch to its own user, which cannot read our temporary folder.
    if (::getuid() == 0)
        arguments << u"-u"_s << u"root"_s;
    // Merged so that the failure text below also includes what chronyd writes to standard error.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(chronyd, arguments);
    if (!m_process.waitForStarted(5000)) {
        m_failure = u"chronyd did not start: "_s + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (answers(m_port, stratum)) {
            m_ready = true;
            m_failure.clear();
            return true;
        }
        QThread::msleep(50);
    }
    // Stays as the reason if this was the last attempt; a later success clears it.
    m_failure = u"chronyd did not answer on port %1: "_s.arg(m_port) + QString::fromUtf8(m_process.readAll());
    return true;
}

ChronyServer::~ChronyServer()
{
    stop(m_process);
}

QString ChronyServer::server() const
{
    return u"127.0.0.1:"_s + QString::number(m_port);
}

} // namespace korvena::test
