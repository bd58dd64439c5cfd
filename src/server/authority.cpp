/*
 * Parses a host with an optional port, or gives none when either breaks the form. parse first
 * separates the host, which is a bracketed IPv6 address or everything up to the first colon, and
 * leaves the rest, colon included, to a port step that both forms share. The helpers compare plain
 * byte ranges, so the result does not depend on the locale.
 */
#include "server/authority.h"

#include <algorithm>

namespace korvena {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isNameChar(char c)
{
    static constexpr QByteArrayView extra = "-._~!$&'()*+,;=";
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

// Empty text passes, so ":8080" parses as an empty host with port 8080.
bool isName(QByteArrayView text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text[at] == '%') {
            // Both hex digits must be there: in "a%4" the percent sign is at 1, and 1 + 2 reaches
            // the size 3.
            if (at + 2 >= text.size() || !isHexDigit(text[at + 1]) || !isHexDigit(text[at + 2]))
                return false;
            at += 2;
        } else if (!isNameChar(text[at])) {
            return false;
        }
    }
    return true;
}

// Four decimal parts of at most three digits, each up to 255: the only IPv4 form RFC 3986 knows.
std::optional<QHostAddress> dottedIpv4(QByteArrayView text)
{
    const QList<QByteArray> parts = text.toByteArray().split('.');
    if (parts.size() != 4)
        return std::nullopt;
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit) || part.toInt() > 255)
            return std::nullopt;
    }
    return QHostAddress(QString::fromLatin1(text));
}

} // namespace

std::optional<Authority> Authority::parse(QByteArrayView text)
{
    Authority authority;
    QByteArrayView rest;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QByteArrayView literal = text.sliced(1, close - 1);
        // Keeps out a scope such as "%eth0", which QHostAddress would accept. The protocol check
        // below then refuses an IPv4 address in brackets.
        const bool sound = !literal.isEmpty() && std::all_of(literal.begin(), literal.end(), [](char c) {
            return isHexDigit(c) || c == ':' || c == '.';
        });
        const QHostAddress address(QString::fromLatin1(literal));
        if (!sound || address.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        authority.host = literal.toByteArray().toLower();
        authority.address = address;
        rest = text.sliced(close + 1);
    } else {
        // An IPv6 address without brackets fails: "::1" splits at 0, and the port step then meets
        // a colon among the digits.
        const qsizetype colon = text.indexOf(':');
        const QByteArrayView host = colon < 0 ? text : text.first(colon);
        if (!isName(host))
            return std::nullopt;
        authority.host = host.toByteArray().toLower();
        authority.address = dottedIpv4(host);
        rest = colon < 0 ? QByteArrayView() : text.sliced(colon);
    }
    if (!rest.isEmpty()) {
        // ":" and digits; an empty port is no port.
        const QByteArrayView digits = rest.sliced(1);
        if (!rest.startsWith(':') || !std::all_of(digits.begin(), digits.end(), isDigit))
            return std::nullopt;
        if (!digits.isEmpty()) {
            // Leading zeros are allowed, and count for nothing.
            const auto firstSignificant = std::find_if(digits.begin(), digits.end(), [](char c) { return c != '0'; });
            const qsizetype significant = digits.end() - firstSignificant;
            // More than five significant digits become 65536 without conversion and are refused
            // below. "00080" gives 80, "70000" is refused, and "000" is port 0.
            const uint port = significant == 0 ? 0 : significant <= 5 ? digits.toUInt() : 65536;
            if (port > 65535)
                return std::nullopt;
            authority.port = static_cast<quint16>(port);
        }
    }
    return authority;
}

} // namespace korvena
