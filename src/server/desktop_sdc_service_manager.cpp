/*
 * Brings the API server up in a fixed order: probe the port, start the server, then publish that
 * it runs. Either outcome reaches the status stream and the log, and the running flag is set only
 * once the start has completed.
 */
#include "server/desktop_sdc_service_manager.h"

#include "data/app_state_manager.h"
#include "server/background_service.h"
#include "server/sdc_server.h"
#include "services/registry/service_locator.h"
#include "utils/logger.h"

using namespace Qt::StringLiterals;

namespace korvena {

DesktopSdcServiceManager::DesktopSdcServiceManager(std::shared_ptr<Stream<QString>> statusStream)
    : m_statusStream(std::move(statusStream))
{
}

QCoro::Task<> DesktopSdcServiceManager::start()
{
    const quint16 port = BackgroundService::apiPort();
    if (!co_await isPortAvailable(port)) {
        m_statusStream->add(u"Port %1 is not available."_s.arg(port));
        Logger::log(Logger::Level::error, u"DesktopSdcServiceManager: port %1 is not available"_s.arg(port));
        // Ends without an exception: m_server stays null, which tells a caller that nothing was
        // started.
        co_return;
    }
    // A failing start is not caught here: it ends the run.
    const std::shared_ptr<SdcServer> sdcServer = serviceLocator().get<SdcServer>();
    m_server = co_await sdcServer->start();
    // The server is asked for its port, as the setting may be 0.
    const QString status = u"Service running on localhost:%1"_s.arg(sdcServer->port());
    m_statusStream->add(status);
    Logger::log(Logger::Level::info, status);
    AppStateManager::instance().updateAppState({.isServerRunning = true});
}

} // namespace korvena
