#pragma once

#include "host/binary_messenger.h"
#include "host/plugin.h"
#include "host/plugin_api.h"

#include <map>
#include <memory>
#include <vector>

namespace korvena::host {

// The plug-in side's registrar: it owns the messenger and the plug-ins, and goes away when the host
// destroys the registrar handle.
class PluginRegistrar
{
public:
    explicit PluginRegistrar(KorvenaPluginRegistrarRef handle);
    ~PluginRegistrar();
    PluginRegistrar(const PluginRegistrar &) = delete;
    PluginRegistrar &operator=(const PluginRegistrar &) = delete;

    [[nodiscard]] BinaryMessenger *messenger() { return &m_messenger; }
    void addPlugin(std::unique_ptr<Plugin> plugin);

private:
    BinaryMessenger m_messenger;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

// Hands out one registrar object per handle: made on the first request, destroyed with the handle.
class PluginRegistrarManager
{
public:
    static PluginRegistrarManager &instance();
    PluginRegistrar *registrarFor(KorvenaPluginRegistrarRef handle);

private:
    static void onDestroyed(void *userData);
    std::map<KorvenaPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> m_registrars;
};

} // namespace korvena::host
