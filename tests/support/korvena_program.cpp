/*
 * Runs the built korvena binary as a child process in a temporary home and follows it through its
 * standard error. Environment edits gather in m_environment and reach the program at the next
 * start(). After that, port(), diagnostics() and stop() each move new output from the process into
 * m_stderr, and the port lookup, the text searches and the sanitizer check all work on that one
 * buffer. The sanitizer check sits in stop(), so the destructor and a start() after a finished run
 * go through it too.
 */
#include "support/korvena_program.h"

#include "support/await_task.h"
#include "support/http_client.h"
#include "support/sanitizer_preload.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena::test {

// The inherited environment is the base and selected names are overridden, so PATH and the like
// stay usable. Port 0 is handed on as it is; port() then has to learn the real one from the log.
KorvenaProgram::KorvenaProgram(quint16 port)
    : m_port(port), m_environment(QProcessEnvironment::systemEnvironment())
{
    const QString home = m_home.path();
    m_environment.insert(u"HOME"_s, home);
    m_environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    m_environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    m_environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    m_environment.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/.run"_s);
    m_environment.insert(u"KORVENA_PORT"_s, QString::number(port));
    m_environment.insert(u"KORVENA_DIAGNOSTICS"_s, u"1"_s);
    // Nothing off this machine: time and reachability peers that do not exist.
    m_environment.insert(u"KORVENA_NTP_SERVERS"_s, u"127.0.0.1:9"_s);
    m_environment.insert(u"KORVENA_PROBE_HOST"_s, u"localhost"_s);
    // A socket name already in this process's environment wins. PcscHarness::start() exports one,
    // so a harness started before this object is built is picked up without setEnvironment().
    if (!m_environment.contains(u"PCSCLITE_CSOCK_NAME"_s))
        m_environment.insert(u"PCSCLITE_CSOCK_NAME"_s, home + u"/no-pcscd.comm"_s);
    // Headless unless a test hands it a display of its own.
    m_environment.remove(u"DISPLAY"_s);
    m_environment.remove(u"WAYLAND_DISPLAY"_s);
    m_environment.remove(u"QT_QPA_PLATFORM"_s);
    m_environment.remove(u"http_proxy"_s);
    m_environment.remove(u"HTTP_PROXY"_s);
    QDir(home).mkpath(u".run"_s);
    // The XDG base directory specification requires the runtime directory to be accessible by its
    // owner alone (mode 0700).
    QFile::setPermissions(home + u"/.run"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded, so the log read back holds standard error alone.
    m_process.setStandardOutputFile(QProcess::nullDevice());
}

// Members are destroyed in reverse order, and the process is stopped here first, so the temporary
// home is removed only after that.
KorvenaProgram::~KorvenaProgram()
{
    stop();
}

// The seeding tool gets the same HOME and XDG_* values as the program, so both see the same
// folders. The returned path is what the tool prints, trimmed of its line end.
QString KorvenaProgram::seedCardHome(const QString &certificate)
{
    QProcess seed;
    seed.setProcessEnvironment(m_environment);
    seed.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments;
    if (!certificate.isEmpty())
        arguments << u"--certificate"_s << certificate;
    seed.start(qEnvironmentVariable("KORVENA_BINARY_DIR") + u"/tools/card_seed/seed_card_home"_s, arguments);
    if (!seed.waitForFinished(10000) || seed.exitStatus() != QProcess::NormalExit || seed.exitCode() != 0) {
        // waitForFinished() is also false when the tool never started, and then there is nothing
        // to kill.
        if (seed.state() != QProcess::NotRunning) {
            seed.kill();
            seed.waitForFinished(3000);
        }
        // The tool's errors join the program's log, so logTail() can show them until the next
        // start() clears it.
        m_stderr += seed.readAllStandardError();
        return {};
    }
    return QString::fromUtf8(seed.readAllStandardOutput()).trimmed();
}

// Returns once the process exists, which is before it listens; waitUntilAnswering() covers the
// rest.
bool KorvenaProgram::start()
{
    // A run that ended on its own is read for a report before its log is dropped.
    if (m_process.state() == QProcess::NotRunning && !m_stderr.isEmpty())
        stop();
    m_stderr.clear();
    // This is an offset into the log just cleared. Left at its old value, it would make the next
    // check skip the start of the new log.
    m_checkedUpTo = 0;
    // With port 0 each run may bind a different port, so the one found for the last run must be
    // forgotten.
    m_boundPort = 0;
    m_process.setProcessEnvironment(startEnvironment(m_environment));
    m_process.setWorkingDirectory(m_home.path());
    // A launcher of {"unshare", "-n"} becomes "unshare -n <program path>": the first entry is the
    // executable, the others its arguments.
    if (m_launcher.isEmpty())
        m_process.start(programPath(), {});
    else
        m_process.start(m_launcher.first(), m_launcher.mid(1) + QStringList{programPath()});
    return m_process.waitForStarted(10000);
}

// Works on a copy, so the preload never gets into m_environment and is not added again at each
// start.
QProcessEnvironment KorvenaProgram::startEnvironment(QProcessEnvironment environment)
{
#ifdef __SANITIZE_ADDRESS__
    // With a display the program loads the GL driver; kept loaded, its blocks are no leak report.
    if (environment.contains(u"DISPLAY"_s) && QFile::exists(QString::fromUtf8(glDriver))) {
        const QStringList preloaded = environment.value(u"LD_PRELOAD"_s).split(u' ', Qt::SkipEmptyParts);
        environment.insert(u"LD_PRELOAD"_s, preloadList(preloaded + QStringList{QString::fromUtf8(glDriver)}));
    }
#endif
    return environment;
}

void KorvenaProgram::startAnother(QProcess &process, const QProcessEnvironment &extra) const
{
    QProcessEnvironment environment = m_environment;
    const QStringList names = extra.keys();
    // The extra values go in before startEnvironment() runs, so a DISPLAY given there is taken
    // into account as well.
    for (const QString &name : names)
        environment.insert(name, extra.value(name));
    process.setProcessEnvironment(startEnvironment(environment));
    process.setWorkingDirectory(m_home.path());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(programPath(), {});
}

// Can be called again: on an ended process it only collects remaining output and checks what has
// not been checked yet. Ending a stubborn program takes up to ten seconds, five for each signal.
void KorvenaProgram::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Read after the process has ended, so that a report written while it exits is included.
    m_stderr += m_process.readAllStandardError();
    failOnSanitizerReport();
}

void KorvenaProgram::failOnSanitizerReport()
{
    // A sanitizer build of the program stops at its first finding; the test that led it there
    // fails with the report, which would otherwise stay unread in the log.
    // Not static: a program kept in a global is stopped after function statics are destroyed.
    const QRegularExpression summary(u"SUMMARY: \\w+Sanitizer"_s);
    const QString log = QString::fromUtf8(m_stderr);
    const qsizetype at = log.indexOf(summary, m_checkedUpTo);
    // Counted in characters of the decoded text, not in bytes of m_stderr. After a check of 500
    // characters the next search begins at 500, so one report does not fail two tests.
    m_checkedUpTo = log.size();
    if (at < 0)
        return;
    // The report begins at its "==ERROR: " line (address, leak) or its "runtime error: " line (UB).
    const qsizetype reportStart = std::max(log.lastIndexOf(u"==ERROR: "_s, at), log.lastIndexOf(u"runtime error: "_s, at));
    // The output starts at the beginning of the line that holds the marker. Without a marker the
    // whole log is given.
    ADD_FAILURE() << "korvena's sanitizer report:\n"
                  << log.mid(reportStart < 0 ? 0 : log.lastIndexOf(u'\n', reportStart) + 1).toStdString();
}

// The deadline is looked at between attempts. One port() call may itself wait 30 seconds and one
// request 10, so the return can come later than the timeout. A program that exits ends the wait
// early.
bool KorvenaProgram::waitUntilAnswering(std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired() && isRunning()) {
        const quint16 bound = port();
        if (bound == 0)
            continue;
        const HttpReply reply = httpRequest(bound, "GET", u"/"_s);
        if (reply.status == 200 && reply.body == "OK")
            return true;
        // The condition is never true, so this is a pause of 100 ms between requests that still
        // handles events.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    return false;
}

QString KorvenaProgram::diagnostics()
{
    m_stderr += m_process.readAllStandardError();
    return QString::fromUtf8(m_stderr);
}

std::string KorvenaProgram::logTail(int lines)
{
    // For 100 pieces and 40 lines this starts at index 60; a shorter log is given whole.
    const QStringList all = diagnostics().split(u'\n');
    return "\n--- korvena ---\n" + all.mid(std::max<qsizetype>(0, all.size() - lines)).join(u'\n').toStdString();
}

quint16 KorvenaProgram::port() const
{
    if (m_port != 0)
        return m_port;
    if (m_boundPort != 0)
        return m_boundPort;
    static const QRegularExpression listening(u"SdcServer: listening on port (\\d+)"_s);
    processEventsUntil(
        [&] {
            // The log is read before the process state is tested, so a port logged just before an
            // exit is still found. "listening on port 40123" gives 40123.
            m_stderr += m_process.readAllStandardError();
            if (const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_stderr)); match.hasMatch())
                m_boundPort = quint16(match.captured(1).toUInt());
            return m_boundPort != 0 || m_process.state() != QProcess::Running;
        },
        std::chrono::seconds(30));
    return m_boundPort;
}

// Searches the whole log since the last start, so text written before this call counts at once.
bool KorvenaProgram::waitForDiagnostic(const QString &text, std::chrono::milliseconds timeout)
{
    return processEventsUntil([&] { return diagnostics().contains(text); }, timeout);
}

QString KorvenaProgram::programPath()
{
    return qEnvironmentVariable("KORVENA_BINARY_DIR") + u"/korvena"_s;
}

quint16 KorvenaProgram::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Must be read before close(), after which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace korvena::test
