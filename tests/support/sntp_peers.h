#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace korvena::test {

// Our own SNTP responder (tools/sntp_responder) on a free loopback port.
class SntpResponder
{
public:
    // mode: "answer", "garbage", "kiss", "stale" or "silent".
    explicit SntpResponder(const QString &mode = QStringLiteral("answer"), double offsetSeconds = 0);
    ~SntpResponder();

    [[nodiscard]] bool isRunning() const { return m_port != 0; }
    [[nodiscard]] quint16 port() const { return m_port; }
    // "127.0.0.1:port", the form the server list takes.
    [[nodiscard]] QString server() const;
    // Requests seen so far (reads what the responder reported).
    [[nodiscard]] int requestCount();
    // Stops answering, its port still taken (its process stopped), until resume(): requests wait
    // unanswered, as with a time server gone quiet.
    void pause();
    void resume();

private:
    QProcess m_process;
    quint16 m_port = 0;
    int m_requests = 0;
};

// chronyd as a real NTP server: its own configuration in a temporary folder, a free loopback port,
// "local stratum" so that it serves without upstream, and -x so that it never touches the clock.
class ChronyServer
{
public:
    ChronyServer();
    ~ChronyServer();

    [[nodiscard]] bool isRunning() const { return m_ready; }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString server() const;

private:
    static constexpr int stratum = 10;
    // False when chronyd cannot be run at all.
    bool tryStart(const QString &chronyd, quint16 port);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_ready = false;
    QString m_failure;
};

// A UDP port on 127.0.0.1 that nothing listens on at the moment of the call.
[[nodiscard]] quint16 freeUdpPort();

} // namespace korvena::test
