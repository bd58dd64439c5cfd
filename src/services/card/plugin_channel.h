#pragma once

#include "host/plugin_host.h"

#include <QString>

#include <functional>

namespace korvena {

// The process-wide host of the native plug-in. The library is loaded at the first call from
// PluginHost::defaultPluginPath() (KORVENA_PAVISE_PATH, else beside the program, else the installed one).
class PluginChannel
{
public:
    // One method call on a channel of the plug-in; a library that does not load gives an error
    // response with its reason. Never throws.
    static QCoro::Task<MethodResponse> invokeMethod(QString channel, QString method, host::CodecValue arguments);
    // Loads the library now, so that a korvena without one is told at its start rather than at the
    // first PIN. Empty when it is loaded; otherwise why it is not, with where it was looked for.
    [[nodiscard]] static QString loadAtStart();
    // Called on the event loop when a card turn of the plug-in is still held at the card session's
    // bound; set by the reader platform, which ends the card's session as for a silent card.
    static void setTurnSilent(std::function<void()> call);

private:
    static PluginHost &host();
    // Loaded already, or now from its default place.
    static bool ensureLoaded(PluginHost &pluginHost);
};

} // namespace korvena
