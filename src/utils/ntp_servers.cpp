/*
 * Converts between the text form of an NTP server list and NtpServer values. parseNtpServers
 * handles each comma-separated entry on its own, so a bad one is dropped and the rest still count;
 * order and duplicates are kept. An entry without a port keeps the struct's default.
 */
#include "utils/ntp_servers.h"

#include "utils/logger.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {
constexpr quint16 defaultPort = 123;

std::optional<quint16> readPort(const QString &text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // The range is checked before the cast, which would otherwise wrap 65536 to 0.
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}
} // namespace

QString NtpServer::toString() const
{
    // Brackets are needed only before a port: "::1" on port 123 stays "::1", on port 1123 it
    // becomes "[::1]:1123".
    const QString shownHost = host.contains(u':') ? u"["_s + host + u"]"_s : host;
    return port == defaultPort ? host : shownHost + u":"_s + QString::number(port);
}

QList<NtpServer> parseNtpServers(const QString &text, QStringList *rejected)
{
    const auto drop = [rejected](const QString &entry, const char *why) {
        if (rejected)
            rejected->append(entry);
        else
            Logger::warning(std::string("Ignoring NTP server entry") + why + ": " + entry.toStdString());
    };
    QList<NtpServer> servers;
    for (const QString &part : text.split(u',')) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        NtpServer server;
        QString portText;
        if (entry.startsWith(u'[')) {
            const qsizetype close = entry.indexOf(u']');
            if (close < 0) {
                drop(entry, " without closing bracket");
                continue;
            }
            // For "[::1]:1123" the bracket closes at index 4, so the host is the 3 characters
            // "::1" and the rest is ":1123".
            server.host = entry.mid(1, close - 1);
            const QString rest = entry.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(u':')) {
                    drop(entry, "");
                    continue;
                }
                portText = rest.mid(1);
            }
        } else if (entry.count(u':') == 1) {
            const qsizetype colon = entry.indexOf(u':');
            server.host = entry.left(colon);
            portText = entry.mid(colon + 1);
        } else {
            // No colon, or a bare IPv6 address.
            server.host = entry;
        }
        // Null means that no port separator was seen. "host:" leaves an empty text that is not
        // null, fails readPort and drops the entry instead of falling back to port 123.
        if (!portText.isNull()) {
            const std::optional<quint16> port = readPort(portText);
            if (!port) {
                drop(entry, " with a bad port");
                continue;
            }
            server.port = *port;
        }
        // Reached by entries such as ":123" or "[]".
        if (server.host.isEmpty()) {
            drop(entry, " without host");
            continue;
        }
        servers.append(server);
    }
    return servers;
}

} // namespace korvena
