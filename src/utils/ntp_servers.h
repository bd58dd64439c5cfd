#pragma once

#include <QList>
#include <QString>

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

// Reads a comma-separated list of "host", "host:port" or "[ipv6]:port" entries. Blank entries and
// entries with an unusable port are left out.
[[nodiscard]] QList<NtpServer> parseNtpServers(const QString &text);

// The servers named by KORVENA_NTP_SERVERS, or the public pool on port 123 when it is not set.
[[nodiscard]] QList<NtpServer> ntpServersFromEnvironment();

} // namespace korvena
