/*
 * Ties the life of each registrar object to the host's handle. The first registrarFor call for a
 * handle builds a PluginRegistrar, stores it in the process-wide map and asks the host to report
 * the handle's end; later calls return the same object. The manager keeps ownership, so the
 * returned pointer dies when onDestroyed erases the entry.
 */
#include "host/plugin_registrar.h"

namespace korvena::host {

PluginRegistrar::PluginRegistrar(KorvenaPluginRegistrarRef handle) : m_messenger(handle) {}

PluginRegistrar::~PluginRegistrar()
{
    // Plug-ins first, in reverse order of adding, while the messenger still exists.
    while (!m_plugins.empty())
        m_plugins.pop_back();
}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin)
{
    m_plugins.push_back(std::move(plugin));
}

PluginRegistrarManager &PluginRegistrarManager::instance()
{
    static PluginRegistrarManager manager;
    return manager;
}

PluginRegistrar *PluginRegistrarManager::registrarFor(KorvenaPluginRegistrarRef handle)
{
    auto it = m_registrars.find(handle);
    if (it != m_registrars.end())
        return it->second.get();
    auto registrar = std::make_unique<PluginRegistrar>(handle);
    PluginRegistrar *result = registrar.get();
    m_registrars.emplace(handle, std::move(registrar));
    // The handle doubles as user data because onDestroyed is static and needs the map key to find
    // the entry.
    handle->api->setDestroyedCallback(handle, &PluginRegistrarManager::onDestroyed, handle);
    return result;
}

void PluginRegistrarManager::onDestroyed(void *userData)
{
    instance().m_registrars.erase(static_cast<KorvenaPluginRegistrarRef>(userData));
}

} // namespace korvena::host
