// A real headless Chromium for tests of what web pages in the till's browser can do, driven over
// its DevTools pipe: pages opened in tabs, scripts run in them. It runs in the test process's
// network namespace, so it reaches loopback only.
#pragma once

#include "utils/json_writer.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <deque>
#include <string>

namespace korvena::test {

class HeadlessChromium
{
public:
    HeadlessChromium() = default;
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium &) = delete;
    HeadlessChromium &operator=(const HeadlessChromium &) = delete;

    // Starts the browser with a profile of its own and these further flags; the failure, empty
    // when it answers.
    [[nodiscard]] std::string start(const QStringList &flags = {});
    // Closes the browser, killed by its pid when it does not end by itself.
    void stop();

    // A new tab at the URL, once its page has loaded: the tab's session. Throws std::runtime_error
    // when the page does not load.
    [[nodiscard]] std::string open(const QString &url);
    // Runs the script in the tab's page (a promise is awaited): its value. Throws
    // std::runtime_error with the script's exception.
    Json evaluate(const std::string &tab, const QString &script);
    void close(const std::string &tab);

private:
    // One DevTools command and its result; throws std::runtime_error for an error or no answer.
    Json call(const std::string &method, Json params = Json::object(), const std::string &session = {});
    // The first event of that name for the session, taken from those come so far or waited for.
    Json waitForEvent(const std::string &method, const std::string &session);
    // Reads what the browser has written since; false once its end of the pipe is closed.
    bool readMessages();

    QTemporaryDir m_profile;
    QProcess m_process;
    int m_toBrowser = -1;
    int m_fromBrowser = -1;
    QByteArray m_unread;
    std::deque<Json> m_messages;
    int m_lastId = 0;
};

} // namespace korvena::test
