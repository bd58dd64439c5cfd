#pragma once

#include "server/sdc_service_manager.h"
#include "utils/stream.h"

#include <QString>

#include <memory>

namespace korvena {

class ApiHttpServer;

// Starts the registry's SdcServer when the API port is free on the loopback address, and
// records in the application state that it runs. Made anew for every run.
class DesktopSdcServiceManager : public SdcServiceManager
{
public:
    explicit DesktopSdcServiceManager(std::shared_ptr<Stream<QString>> statusStream);

    QCoro::Task<> start() override;

    // The server this manager started; none until then.
    [[nodiscard]] ApiHttpServer *server() const { return m_server; }

private:
    std::shared_ptr<Stream<QString>> m_statusStream;
    ApiHttpServer *m_server = nullptr;
};

} // namespace korvena
