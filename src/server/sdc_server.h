#pragma once

#include "server/api_http_server.h"
#include "server/api_routes.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace korvena {

// The local HTTP API of korvena. One process-wide instance; started once, it listens on every
// IPv4 interface until the process ends.
class SdcServer
{
public:
    // portSetting: the port as decimal text (Settings::port() for the program; "0" picks a free one).
    // listedHosts: the names it answers to besides the machine's own (Settings::apiAllowedHosts()).
    explicit SdcServer(QString portSetting, ApiHandlers handlers = ApiHandlers::controllers(),
                       HttpServerLimits limits = {}, QStringList listedHosts = {});
    ~SdcServer();
    SdcServer(const SdcServer &) = delete;
    SdcServer &operator=(const SdcServer &) = delete;

    [[nodiscard]] static SdcServer &instance();

    // Completes with the listening server; a second start hands back the same one. Fails on a
    // port setting that is no integer, or a port that cannot be bound.
    QCoro::Task<ApiHttpServer *> start();
    QCoro::Task<> stop();
    // "http://" + local IPv4 address + ":" + port; a StateError "Server not started" before start.
    [[nodiscard]] QCoro::Task<QString> getServerUrl() const;
    // The first IPv4 address of an interface that is up and not loopback; "Unknown" without one.
    [[nodiscard]] static QCoro::Task<QString> getLocalIpAddress();

    [[nodiscard]] ApiHttpServer *server() const { return m_server.get(); }
    // The bound port; 0 while not started.
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    QString m_portSetting;
    ApiHandlers m_handlers;
    HttpServerLimits m_limits;
    QStringList m_listedHosts;
    std::unique_ptr<ApiHttpServer> m_server;
    quint16 m_port = 0;
};

} // namespace korvena
