/*
 * Finds out from environment variables and a trial connection to a local socket whether a window
 * can be shown. A platform set in QT_QPA_PLATFORM narrows the check to one kind of server; without
 * one of the known prefixes Wayland is tried first, then X11.
 */
#include "app/display_check.h"

#include <QDir>
#include <QLocalSocket>
#include <QString>
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

bool socketAnswers(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // Blocks the calling thread for up to a second, so trying both servers can take two.
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

bool x11Answers(const QString &display)
{
    // ":N" or ":N.S" is the local socket of server N; a host name means TCP, which we trust.
    if (!display.startsWith(u':'))
        return !display.isEmpty();
    // For ":1.0" this gives "1", hence the socket /tmp/.X11-unix/X1.
    const QString number = display.mid(1).section(u'.', 0, 0);
    return socketAnswers(u"/tmp/.X11-unix/X"_s + number);
}

bool waylandAnswers(const QString &display)
{
    if (display.startsWith(u'/'))
        return socketAnswers(display);
    // A relative name lies in XDG_RUNTIME_DIR; without that directory the answer is no.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && socketAnswers(QDir(runtime).filePath(display));
}

} // namespace

bool isDisplayAvailable()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(u"offscreen"_s) || platform.startsWith(u"minimal"_s) || platform.startsWith(u"vnc"_s))
        return true;
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString x11 = qEnvironmentVariable("DISPLAY");
    if (platform.startsWith(u"wayland"_s))
        return !wayland.isEmpty() && waylandAnswers(wayland);
    if (platform.startsWith(u"xcb"_s))
        return x11Answers(x11);
    return (!wayland.isEmpty() && waylandAnswers(wayland)) || (!x11.isEmpty() && x11Answers(x11));
}

} // namespace korvena
