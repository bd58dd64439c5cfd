#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>

namespace korvena::test {

// The built korvena program, started in a temporary home of its own (HOME and XDG_* inside a
// QTemporaryDir). By default it binds a port of the system's choosing (KORVENA_PORT=0) and port()
// reads the bound one from its log, so no port is chosen here and hoped to stay free; a port given
// is used as given. Its diagnostic log is on (KORVENA_DIAGNOSTICS) and collected from its standard error. Without a PC/SC socket given,
// PC/SC points into the home, so the machine's own pcscd is never touched. Stopped by its pid.
class KorvenaProgram
{
public:
    explicit KorvenaProgram(quint16 port = 0);
    ~KorvenaProgram();
    KorvenaProgram(const KorvenaProgram &) = delete;
    KorvenaProgram &operator=(const KorvenaProgram &) = delete;

    // Extra environment for the next start (e.g. PCSCLITE_CSOCK_NAME of a PcscHarness).
    void setEnvironment(const QString &name, const QString &value) { m_environment.insert(name, value); }
    void unsetEnvironment(const QString &name) { m_environment.remove(name); }
    // A program that the next start runs with these arguments and the program's path last; it
    // must exec the program in its own process (e.g. unshare ... sh -c '...; exec "$0"'), so the
    // pid stays the program's.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }

    // Puts what a back end leaves for the card into the home (tools/card_seed), for the build's
    // test card unless another fiscal certificate (DER) is named. Returns the card folder; empty
    // when seeding failed.
    QString seedCardHome(const QString &certificate = {});

    // Starts the program; false when it could not be started.
    bool start();
    // Starts another korvena in `process`, in this one's home and with its environment (plus
    // `extra`), as a second start of the same user would be; the caller waits for it.
    void startAnother(QProcess &process, const QProcessEnvironment &extra = {}) const;
    // SIGTERM, then SIGKILL when it does not end within a few seconds. A sanitizer report in its
    // log fails the running test.
    void stop();

    // Waits until GET "/" on the port answers 200 "OK".
    bool waitUntilAnswering(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until the diagnostic log holds the text.
    bool waitForDiagnostic(const QString &text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    [[nodiscard]] QString diagnostics();
    // The last lines of the diagnostic log under a heading, for failure messages.
    [[nodiscard]] std::string logTail(int lines = 40);
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }

    // The port given, or the one the running program has bound (waited for a while); 0 when it
    // has bound none.
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString home() const { return m_home.path(); }
    // The running program's pid; 0 when it does not run.
    [[nodiscard]] qint64 processId() const { return m_process.processId(); }

    // $KORVENA_BINARY_DIR/korvena.
    [[nodiscard]] static QString programPath();
    // A TCP port that was free on the loopback address a moment ago. Only for a test that holds
    // it itself or wants one nothing listens on; a program of the test binds port 0 instead.
    [[nodiscard]] static quint16 freePort();

private:
    // What a start adds to the environment given.
    [[nodiscard]] static QProcessEnvironment startEnvironment(QProcessEnvironment environment);
    void failOnSanitizerReport();

    quint16 m_port;
    mutable quint16 m_boundPort = 0;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QStringList m_launcher;
    mutable QProcess m_process;
    mutable QByteArray m_stderr;
    qsizetype m_checkedUpTo = 0;
};

} // namespace korvena::test
