#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>

#include <optional>

namespace korvena {

// The host and port a request is addressed to, as a Host header or an origin writes them
// ("till.local:8080", "[::1]:8080", "192.168.1.20").
struct Authority
{
    QByteArray host;                      // lower case; an IPv6 address without its brackets
    std::optional<QHostAddress> address;  // the host when it is an address literal
    std::optional<quint16> port;          // none when not written

    // Host = uri-host [":" port]: a bracketed IPv6 address, a dotted IPv4 address or a name of
    // unreserved, sub-delimiter and percent-encoded characters. None for anything else.
    [[nodiscard]] static std::optional<Authority> parse(QByteArrayView text);
};

} // namespace korvena
