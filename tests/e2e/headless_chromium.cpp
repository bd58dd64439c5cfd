/*
 * Drives a Chromium process through two pipes carrying JSON messages that end in a zero byte.
 * Commands go out through call(), which turns the event loop until the answer with the same id
 * arrives; what it reads meanwhile stays in m_messages, where waitForEvent() can still find an
 * event that came early. start() has to succeed first, and the session id returned by open() then
 * selects the tab for evaluate() and close(). start() reports failure as text, the later calls by
 * throwing.
 */
#include "headless_chromium.h"

#include "support/await_task.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace korvena::test {

namespace {

// Applies to one wait, not to a whole operation: open() makes four calls and waits for one event,
// so it can take about five times this.
constexpr auto answerTimeout = std::chrono::seconds(30);

std::string describe(const Json &error)
{
    return error.is_null() ? std::string("no answer") : writeJson(error);
}

} // namespace

HeadlessChromium::~HeadlessChromium()
{
    stop();
}

std::string HeadlessChromium::start(const QStringList &flags)
{
    const QString program = QStandardPaths::findExecutable(u"chromium"_s);
    if (program.isEmpty())
        return "chromium is not installed (scripts/install-deps installs it)";
    if (!m_profile.isValid())
        return "no folder for the browser's profile";
    int toBrowser[2];
    int fromBrowser[2];
    if (pipe2(toBrowser, O_CLOEXEC) != 0)
        return "no pipe for the browser";
    if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        return "no pipe for the browser";
    }
    // The browser reads its commands from descriptor 3 and writes its answers to 4.
    const int browserIn = toBrowser[0];
    const int browserOut = fromBrowser[1];
    m_process.setChildProcessModifier([browserIn, browserOut] {
        // Both ends first move to 10 or above, so that neither dup2 overwrites the other's source.
        // If browserIn were already 3, dup2(3, 3) would change nothing and leave close-on-exec
        // set; copying from a higher number clears it on 3 and 4, while the high copies vanish at
        // exec.
        const int in = fcntl(browserIn, F_DUPFD_CLOEXEC, 10);
        const int out = fcntl(browserOut, F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || dup2(in, 3) != 3 || dup2(out, 4) != 4)
            _exit(127);
    });
    QStringList arguments = {u"--headless"_s, u"--remote-debugging-pipe"_s, u"--user-data-dir="_s + m_profile.path(),
                             u"--no-first-run"_s, u"--no-default-browser-check"_s, u"--disable-gpu"_s,
                             u"--disable-extensions"_s, u"--disable-background-networking"_s,
                             u"--disable-component-update"_s, u"--disable-sync"_s, u"--disable-dev-shm-usage"_s,
                             u"--mute-audio"_s};
    // Chromium's sandbox does not start as root; as any other user it stays on.
    if (geteuid() == 0)
        arguments.append(u"--no-sandbox"_s);
    arguments.append(flags);
    arguments.append(u"about:blank"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_profile.path());
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    // The child's ends are closed here only after the start, since the child duplicates them
    // before exec. Were browserOut kept open, the browser's exit would not show as end of file.
    const bool started = m_process.waitForStarted(10000);
    ::close(browserIn);
    ::close(browserOut);
    // Stored before the start is checked, so stop() closes them after a failed start too.
    m_toBrowser = toBrowser[1];
    m_fromBrowser = fromBrowser[0];
    // readMessages() reads until nothing is left; a blocking read would hold up the event loop and
    // the time-out with it.
    fcntl(m_fromBrowser, F_SETFL, fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);
    if (!started)
        return "chromium did not start: " + m_process.errorString().toStdString();
    // A started process may still not serve the pipe, so one command has to be answered first.
    try {
        (void)call("Browser.getVersion");
    } catch (const std::exception &error) {
        return std::string("chromium does not answer: ") + error.what() + "\n" +
               m_process.readAllStandardError().right(3000).toStdString();
    }
    return {};
}

void HeadlessChromium::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Written directly because call() would wait for an answer and can throw, and the
        // destructor runs this.
        const std::string close = writeJson(Json{{"id", ++m_lastId}, {"method", "Browser.close"}});
        (void)!::write(m_toBrowser, close.c_str(), close.size() + 1);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // Setting -1 lets stop() run again, as when the destructor follows an explicit call.
    for (int *fd : {&m_toBrowser, &m_fromBrowser}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string HeadlessChromium::open(const QString &url)
{
    const std::string target = call("Target.createTarget", {{"url", "about:blank"}}).value("targetId", "");
    const std::string tab = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId", "");
    (void)call("Page.enable", Json::object(), tab);
    // A failed navigation is still an answer with a result, so call() does not throw for it.
    const Json navigated = call("Page.navigate", {{"url", url.toStdString()}}, tab);
    if (navigated.contains("errorText"))
        throw std::runtime_error(url.toStdString() + " did not load: " + navigated.value("errorText", ""));
    (void)waitForEvent("Page.loadEventFired", tab);
    return tab;
}

Json HeadlessChromium::evaluate(const std::string &tab, const QString &script)
{
    // A promise is awaited and its value comes back as JSON; a script that yields undefined gives
    // null.
    const Json result = call("Runtime.evaluate",
                             {{"expression", script.toStdString()}, {"awaitPromise", true}, {"returnByValue", true}}, tab);
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("the script failed: " + writeJson(result["exceptionDetails"]));
    return result.value("result", Json::object()).value("value", Json());
}

void HeadlessChromium::close(const std::string &tab)
{
    (void)call("Page.close", Json::object(), tab);
}

Json HeadlessChromium::call(const std::string &method, Json params, const std::string &session)
{
    const int id = ++m_lastId;
    Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty())
        command["sessionId"] = session;
    const std::string text = writeJson(command);
    // The terminating zero ends a message on this pipe.
    if (::write(m_toBrowser, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1))
        throw std::runtime_error(method + ": the browser takes no more commands");
    Json answer;
    const bool answered = processEventsUntil(
        [&] {
            const bool open = readMessages();
            for (auto message = m_messages.begin(); message != m_messages.end(); ++message) {
                // Events carry no id and read as 0 here, so they stay queued.
                if (message->value("id", 0) == id) {
                    answer = std::move(*message);
                    m_messages.erase(message);
                    return true;
                }
            }
            // A closed pipe ends the wait at once, with answer still null, which the check below
            // turns into an exception.
            return !open;
        },
        answerTimeout);
    if (!answered || !answer.contains("result"))
        throw std::runtime_error(method + ": " + describe(answer.value("error", Json())));
    return answer["result"];
}

// Takes the oldest match, even one queued before this call, and removes it, so a second wait needs
// another event.
Json HeadlessChromium::waitForEvent(const std::string &method, const std::string &session)
{
    Json event;
    const bool came = processEventsUntil(
        [&] {
            const bool open = readMessages();
            for (auto message = m_messages.begin(); message != m_messages.end(); ++message) {
                if (message->value("method", "") == method && message->value("sessionId", "") == session) {
                    event = std::move(*message);
                    m_messages.erase(message);
                    return true;
                }
            }
            return !open;
        },
        answerTimeout);
    if (!came || event.is_null())
        throw std::runtime_error("no " + method + " from the browser");
    return event;
}

// Returns false at end of file; a read that finds nothing more for now gives true.
bool HeadlessChromium::readMessages()
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(m_fromBrowser, buffer, sizeof buffer);
        if (got == 0)
            return false;
        if (got < 0)
            break;
        m_unread.append(buffer, got);
    }
    // A message may arrive in pieces. With {"id":1}, a zero and {"id" unread, end is 8: eight
    // bytes are parsed, nine removed, and {"id" waits for the next read.
    for (qsizetype end = m_unread.indexOf('\0'); end >= 0; end = m_unread.indexOf('\0')) {
        m_messages.push_back(parseJson(std::string_view(m_unread.constData(), static_cast<std::size_t>(end))));
        m_unread.remove(0, end + 1);
    }
    return true;
}

} // namespace korvena::test
