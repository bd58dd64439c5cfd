#pragma once

#include <QString>

namespace korvena {

// Values the operator may point elsewhere without a rebuild; read once from the environment.
class Settings
{
public:
    // KORVENA_PROBE_HOST: the host name resolved to decide whether the internet is reachable.
    [[nodiscard]] static QString probeHost();
};

} // namespace korvena
