#pragma once

#include "host/plugin_host.h"

#include <QString>

namespace korvena {

// The process-wide host of the native plug-in. The library is loaded at the first call from
// PluginHost::defaultPluginPath() (KORVENA_PAVISE_PATH, else beside the program, else the installed one).
class PluginChannel
{
public:
    // One method call on a channel of the plug-in; a library that does not load gives an error
    // response with its reason. Never throws.
    static QCoro::Task<MethodResponse> invokeMethod(QString channel, QString method, host::CodecValue arguments);

private:
    static PluginHost &host();
};

} // namespace korvena
