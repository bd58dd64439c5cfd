/*
 * Copies the host's settings into owned strings and numbers, field by field, keeping the default
 * wherever the host gives nothing usable.
 */
#include "plugin/host_settings.h"

#include <algorithm>

namespace pavise {

HostSettings HostSettings::of(KorvenaPluginRegistrarRef host)
{
    HostSettings settings;
    if (!host || !host->api || host->api->version < 3 || !host->api->settings)
        return settings;
    const KorvenaPluginSettings &given = *host->api->settings;
    // Zero and negative values keep the default of 30; 3000000 is cut to 2147483.
    if (given.netTimeoutSeconds > 0)
        settings.timeoutSeconds = std::min<int>(given.netTimeoutSeconds, maxWaitSeconds);
    if (given.caFile)
        settings.caFile = given.caFile;
    if (given.debugTarget)
        settings.debugTarget = given.debugTarget;
    return settings;
}

} // namespace pavise
