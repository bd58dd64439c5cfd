/*
 * Runs the HTTP server's life cycle: start() checks the port setting, builds the server and binds
 * it, and stop() takes it down again. A non-null m_server means started, and m_port is non-zero
 * only then. The server is stored only after it is bound, so a failed start leaves the object
 * stopped and start() may be called again.
 */
#include "server/sdc_server.h"

#include "server/descriptor_limit.h"

#include "models/exceptions/app_exception.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QCoroTimer>
#include <QNetworkInterface>
#include <QTcpServer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace korvena {

SdcServer::SdcServer(QString portSetting, ApiHandlers handlers, HttpServerLimits limits, QStringList listedHosts)
    : m_portSetting(std::move(portSetting))
    , m_handlers(std::move(handlers))
    , m_limits(limits)
    , m_listedHosts(std::move(listedHosts))
{
}

SdcServer::~SdcServer() = default;

SdcServer &SdcServer::instance()
{
    // Settings are read on the first call only; later changes do not reach this instance.
    static SdcServer server(QString::number(Settings::port()), ApiHandlers::controllers(), {},
                            Settings::apiAllowedHosts());
    return server;
}

QCoro::Task<ApiHttpServer *> SdcServer::start()
{
    // Nothing below waits, so a second start() cannot slip in between this check and the storing
    // of the server.
    if (m_server)
        co_return m_server.get();

    bool ok = false;
    // Surrounding blanks are accepted; an empty text or "80a" is a format error, while "70000"
    // parses and fails the range check below.
    const int port = m_portSetting.trimmed().toInt(&ok);
    if (!ok)
        throw FormatException("Invalid port number", m_portSetting.toStdString());
    if (port < 0 || port > 65535)
        throw SocketException("Port out of range: " + std::to_string(port));

    // Clients get what descriptors are left after a reserve: never the card path's.
    HttpServerLimits limits = m_limits;
    // At least 16 connections are granted even if the reserve leaves fewer, unless the configured
    // limit is lower: with 5 left over and a limit of 200 the result is 16, with 900 left over it
    // is 200.
    limits.maxConnections = std::min(limits.maxConnections, std::max(16, raiseDescriptorLimit() - descriptorReserve));
    auto server = std::make_unique<ApiHttpServer>(getAppRouter(m_handlers), limits, RequestGuard(m_listedHosts));
    // Port 0 lets the system choose once; a restart takes the same port again, so clients that
    // read it keep reaching us.
    static quint16 chosenPort = 0;
    // The remembered port is shared by all instances. With the setting "0" the first start asks
    // for 0 and, given 41234, the next one asks for 41234. A fixed port is never replaced by
    // another.
    const quint16 asked = port == 0 ? chosenPort : static_cast<quint16>(port);
    quint16 bound = server->listen(QHostAddress::AnyIPv4, asked);
    if (bound == 0 && port == 0 && asked != 0)
        bound = server->listen(QHostAddress::AnyIPv4, 0); // taken meanwhile: another is better than none
    if (port == 0 && bound != 0)
        chosenPort = bound;
    if (bound == 0) {
        const QString reason = server->listenError();
        throw SocketException(u"Failed to listen on port %1: %2"_s.arg(port).arg(reason).toStdString());
    }
    m_server = std::move(server);
    m_port = bound;
    Logger::log(Logger::Level::info, u"SdcServer: listening on port %1"_s.arg(bound));
    co_return m_server.get();
}

QCoro::Task<> SdcServer::stop()
{
    if (!m_server)
        co_return;
    // Both members are cleared before the wait below, so a start() made meanwhile builds a new
    // server instead of returning the one going down. Closing the listeners first frees the port
    // for it.
    std::unique_ptr<ApiHttpServer> server = std::move(m_server);
    m_port = 0;
    for (QTcpServer *listener : server->servers())
        listener->close();
    // Leave the call stack that may have come from the server itself before it goes; replies in
    // progress then find their sockets gone and write nothing.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    server.reset();
}

QCoro::Task<QString> SdcServer::getServerUrl() const
{
    if (!m_server)
        throw StateError("Server not started");
    // Copied before the wait, because stop() sets m_port to 0.
    const quint16 port = m_port;
    // This may be the text "Unknown" or "Error", which then stands in the URL as the host.
    const QString address = co_await getLocalIpAddress();
    co_return u"http://"_s + address + u':' + QString::number(port);
}

QCoro::Task<QString> SdcServer::getLocalIpAddress()
{
    try {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            const auto flags = interface.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    co_return entry.ip().toString();
            }
        }
        co_return u"Unknown"_s;
    } catch (...) {
        // A failed lookup becomes a text, so callers get no exception from here.
        co_return u"Error"_s;
    }
}

} // namespace korvena
