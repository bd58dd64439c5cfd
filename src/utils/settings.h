#pragma once

#include <QString>

#include <chrono>

namespace korvena {

// Values the operator may point elsewhere without a rebuild; read once from the environment.
class Settings
{
public:
    // KORVENA_PROBE_HOST: the host name resolved to decide whether the internet is reachable.
    [[nodiscard]] static QString probeHost();
    // KORVENA_DOCUMENTATION_URL and KORVENA_WEBSITE_URL: the About tab's "Documentation" and
    // "Website" links.
    [[nodiscard]] static QString documentationUrl();
    [[nodiscard]] static QString websiteUrl();
    // KORVENA_CARD_TIME_LIMIT_MS: how long one card operation may take before its caller is told
    // that the card did not answer (5000 unless set; a card slower than a shop's card reader can
    // need more).
    [[nodiscard]] static std::chrono::milliseconds cardTimeLimit();
    // KORVENA_ONLINE_NOTIFY_S: seconds between two online notifications to the back end (60
    // unless set), each of which may renew the access token from the card.
    [[nodiscard]] static std::chrono::seconds onlineNotifyInterval();
};

} // namespace korvena
