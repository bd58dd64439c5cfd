#pragma once

#include "host/plugin_api.h"

#include <string>

namespace pavise {

// The plug-in's settings as the host read them, so that each means here what it means in the
// host. A host that hands none on (its table older than version 3) leaves the defaults.
struct HostSettings
{
    // Waits are polled in milliseconds, which an int holds up to this many seconds.
    static constexpr int maxWaitSeconds = 2147483;

    int timeoutSeconds = 30; // connect, handshake and each read wait
    std::string caFile;      // roots trusted besides the system's; empty: none
    std::string debugTarget; // "stderr", a file to append to, or empty: silent

    [[nodiscard]] static HostSettings of(KorvenaPluginRegistrarRef host);
};

} // namespace pavise
