#pragma once

#include "utils/json_writer.h"

#include <string>

namespace korvena {

// The back end's access token. Its text form names the expiry only, never the token.
struct AuthToken
{
    std::string token;
    std::string expiresAt; // ISO-8601 as the back end sends it

    // FormatException when "token" or "expiresAt" is missing or not a text.
    [[nodiscard]] static AuthToken fromJson(const Json &json);
    [[nodiscard]] Json toJson() const;

    // Expired from 300 s before expiresAt, and whenever expiresAt does not parse.
    [[nodiscard]] bool isTokenExpired() const;
    // expiresAt is past (or does not parse): no margin; such a token is no token at all.
    [[nodiscard]] bool hasExpired() const;
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const AuthToken &, const AuthToken &) = default;
};

// The card a token belongs to: a token is only ever sent for the card that fetched it.
struct TokenOwner
{
    std::string uid;
    std::string host;

    friend bool operator==(const TokenOwner &, const TokenOwner &) = default;
};

} // namespace korvena
