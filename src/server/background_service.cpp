/*
 * Starts the local API server unless one already answers on its port. run probes the port over
 * loopback and, when nothing answers, hands over to a DesktopSdcServiceManager and awaits it. The
 * two free functions ask different questions: one makes an HTTP request, the other tries to bind
 * the port.
 */
#include "server/background_service.h"

#include "data/app_state_manager.h"
#include "server/desktop_sdc_service_manager.h"
#include "server/sdc_server.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;

namespace korvena {

quint16 BackgroundService::apiPort()
{
    return Settings::port();
}

QCoro::Task<> BackgroundService::run()
{
    auto statusStream = std::make_shared<Stream<QString>>();
    DesktopSdcServiceManager manager(statusStream);
    // Port 0 lets the system choose: nothing of ours can answer there before we start.
    if (apiPort() != 0 && co_await isServerRunning()) {
        Logger::info("BackgroundService: the local API already answers; nothing to start");
        // Our own server answering: the state says so (a full reset may have cleared the flag).
        if (SdcServer::instance().server() && !AppStateManager::instance().state().isServerRunning) {
            AppStateUpdate running;
            running.isServerRunning = true;
            AppStateManager::instance().updateAppState(running);
        }
        co_return;
    }
    // manager is a local of this coroutine, so it lives until start() completes.
    co_await manager.start();
}

QCoro::Task<bool> isServerRunning(quint16 port)
{
    QNetworkAccessManager network;
    // Only ever this machine: no proxy from the environment.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)));
    // A redirect keeps its own 3xx status this way and does not count as an answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(serverProbeTimeout.count()));
    // Declared after network so that it is destroyed first; network is the reply's parent and
    // would otherwise delete it before unique_ptr does.
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A refused connection or a timeout also ends the await, with an error set, and so yields
    // false.
    const bool answers = reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200;
    if (!answers)
        Logger::debug(u"BackgroundService: probe of port %1: %2"_s.arg(port).arg(reply->errorString()).toStdString());
    co_return answers;
}

// The port is released before the result is returned, so the answer describes that moment only.
// With port 0 the system picks a free port.
QCoro::Task<bool> isPortAvailable(quint16 port)
{
    QTcpServer probe;
    const bool bound = probe.listen(QHostAddress::LocalHost, port);
    probe.close();
    co_return bound;
}

} // namespace korvena
