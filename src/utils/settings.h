#pragma once

#include <QString>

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
};

} // namespace korvena
