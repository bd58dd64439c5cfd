/*
 * Reads and writes the access token as JSON and judges its age against the current time. The
 * expiry stays the received text and is parsed anew at each check, so a malformed date passes
 * fromJson and then counts as expired.
 */
#include "models/auth_token.h"

#include "models/exceptions/app_exception.h"
#include "utils/date_time.h"

namespace korvena {

namespace {
std::string requiredText(const Json &json, const char *key)
{
    // The order matters: the key is looked up only in an object, and its type is read only once it
    // exists.
    if (!json.is_object() || !json.contains(key) || !json[key].is_string())
        throw FormatException(std::string("AuthToken: \"") + key + "\" must be a text");
    return json[key].get<std::string>();
}
} // namespace

AuthToken AuthToken::fromJson(const Json &json)
{
    return AuthToken{requiredText(json, "token"), requiredText(json, "expiresAt")};
}

Json AuthToken::toJson() const
{
    Json json = Json::object();
    json["token"] = token;
    json["expiresAt"] = expiresAt;
    return json;
}

bool AuthToken::isTokenExpired() const
{
    const std::optional<DateTime> expiry = DateTime::tryParse(expiresAt);
    if (!expiry)
        return true;
    // The margin is 300 s in microseconds. With expiry at 12:00:00, this turns true just after
    // 11:55:00, hasExpired at 12:00:00.
    return DateTime::now().microsecondsSinceEpoch() > expiry->microsecondsSinceEpoch() - 300'000'000;
}

bool AuthToken::hasExpired() const
{
    const std::optional<DateTime> expiry = DateTime::tryParse(expiresAt);
    return !expiry || DateTime::now().microsecondsSinceEpoch() >= expiry->microsecondsSinceEpoch();
}

std::string AuthToken::toString() const
{
    return "AuthToken{expiresAt: " + expiresAt + "}";
}

} // namespace korvena
