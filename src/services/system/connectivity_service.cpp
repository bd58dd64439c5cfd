/*
 * Answers from two kinds of evidence: the link checks read the local list of link kinds, while the
 * internet check sends a host lookup and waits for its answer. Failures in these checks become
 * false plus a log line, so callers get no exception from them. Change reports come from polling:
 * the first request for the stream records a baseline and starts the timer, and poll() then
 * publishes a list when it differs from the last one recorded.
 */
#include "services/system/connectivity_service.h"

#include "models/exceptions/app_exception.h"
#include "utils/host_lookup_waiter.h"
#include "utils/logger.h"
#include "utils/settings.h"

#include <QCoro/QCoroSignal>
#include <QHostInfo>
#include <QNetworkInterface>

using namespace Qt::StringLiterals;

namespace korvena {

namespace {

// Virtual links map to vpn and unlisted types to other; hasUsableLink() counts neither as a
// connection.
ConnectionKind kindOf(QNetworkInterface::InterfaceType type)
{
    switch (type) {
    case QNetworkInterface::Ethernet:
        return ConnectionKind::ethernet;
    case QNetworkInterface::Wifi:
        return ConnectionKind::wifi;
    case QNetworkInterface::Ieee80216:
    case QNetworkInterface::Phonet:
        return ConnectionKind::mobile;
    case QNetworkInterface::Virtual:
        return ConnectionKind::vpn;
    default:
        return ConnectionKind::other;
    }
}

} // namespace

ConnectivityService &ConnectivityService::instance()
{
    // Created on first use and never deleted, so it stays valid during static destruction. The
    // probe host is read from the settings once, at that moment.
    static ConnectivityService *service = new ConnectivityService(&ConnectivityService::platformConnectionKinds,
                                                                  Settings::probeHost());
    return *service;
}

ConnectivityService::ConnectivityService(KindsSource kinds, QString probeHost)
    : m_kinds(std::move(kinds)), m_probeHost(std::move(probeHost))
{
    connect(&m_poll, &Timer::timeout, this, &ConnectivityService::poll);
}

ConnectionKinds ConnectivityService::platformConnectionKinds()
{
    ConnectionKinds kinds;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &link : interfaces) {
        const auto flags = link.flags();
        // An interface can be up without running, as with an unplugged cable, or run without an
        // address; neither can carry traffic.
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack) || link.addressEntries().isEmpty())
            continue;
        const ConnectionKind kind = kindOf(link.type());
        // Each kind is listed once: two Ethernet adapters and one Wi-Fi link give two entries.
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    // The list is never empty: with loopback alone it holds just none.
    if (kinds.isEmpty())
        kinds.append(ConnectionKind::none);
    return kinds;
}

bool ConnectivityService::hasUsableLink(const char *failurePrefix)
{
    try {
        const ConnectionKinds kinds = m_kinds();
        return kinds.contains(ConnectionKind::wifi) || kinds.contains(ConnectionKind::mobile)
            || kinds.contains(ConnectionKind::ethernet);
    } catch (...) {
        Logger::warning(failurePrefix + exceptionText(std::current_exception()));
        return false;
    }
}

QCoro::Task<bool> ConnectivityService::isConnected()
{
    co_return hasUsableLink("Error checking connectivity: ");
}

QCoro::Task<bool> ConnectivityService::hasLocalNetworkConnection()
{
    co_return hasUsableLink("Error checking local network connection: ");
}

QCoro::Task<bool> ConnectivityService::hasInternetConnection()
{
    HostLookupWaiter waiter;
    // The waiter is also the context object, so Qt drops the callback once the waiter is gone and
    // the captured reference is not used after that.
    const int id = QHostInfo::lookupHost(m_probeHost, &waiter,
                                         [&waiter](const QHostInfo &info) { Q_EMIT waiter.finished(info); });
    const std::optional<QHostInfo> info = co_await qCoro(&waiter, &HostLookupWaiter::finished, lookupTimeout);
    if (!info) {
        QHostInfo::abortHostLookup(id);
        Logger::warning("Error checking internet connection: TimeoutException: No answer within 5 seconds");
        co_return false;
    }
    // An unknown host is a plain no and is not logged; other lookup errors leave a warning.
    switch (info->error()) {
    case QHostInfo::NoError:
        co_return !info->addresses().isEmpty() && !info->addresses().first().isNull();
    case QHostInfo::HostNotFound:
        co_return false;
    default:
        Logger::log(Logger::Level::warning, u"Error checking internet connection: "_s + info->errorString());
        co_return false;
    }
}

Stream<ConnectionKinds> &ConnectivityService::onConnectivityChanged()
{
    // The links are watched from the first time anyone asks for the stream.
    if (!m_poll.isActive()) {
        // The baseline is taken before the timer starts, so the first poll reports only a real
        // change. The current kinds are not sent to the new listener.
        m_lastKinds = m_kinds();
        m_poll.start(pollInterval);
    }
    return m_changes;
}

void ConnectivityService::poll()
{
    // An exception must not leave the timer's slot. After one, m_lastKinds still holds the last
    // good list, and the next poll compares with that.
    try {
        const ConnectionKinds kinds = m_kinds();
        if (m_lastKinds && *m_lastKinds == kinds)
            return;
        m_lastKinds = kinds;
        m_changes.add(kinds);
    } catch (...) {
        Logger::warning("Error checking connectivity: " + exceptionText(std::current_exception()));
    }
}

} // namespace korvena
