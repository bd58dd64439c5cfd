#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace korvena {

// One SNTP server of the time service's list.
struct NtpServer
{
    QString host;
    quint16 port = 123;

    // "host" or "host:port"; an IPv6 address with a port is written "[::1]:123".
    [[nodiscard]] QString toString() const;
    friend bool operator==(const NtpServer &, const NtpServer &) = default;
};

// Reads a comma-separated list of "host", "host:port" or "[ipv6]:port" entries. Blank entries are
// skipped; unusable ones are left out, and named in rejected when given, else in the log.
[[nodiscard]] QList<NtpServer> parseNtpServers(const QString &text, QStringList *rejected = nullptr);

} // namespace korvena
