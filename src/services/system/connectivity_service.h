#pragma once

#include "utils/stream.h"
#include "utils/timer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace korvena {

enum class ConnectionKind { wifi, mobile, ethernet, bluetooth, vpn, other, none };
using ConnectionKinds = QList<ConnectionKind>;

// Whether a network link is up and whether the internet answers. One per process.
class ConnectivityService : public QObject
{
    Q_OBJECT

public:
    using KindsSource = std::function<ConnectionKinds()>;
    static constexpr std::chrono::seconds lookupTimeout{5};
    static constexpr std::chrono::seconds pollInterval{2};

    [[nodiscard]] static ConnectivityService &instance();

    // For tests: a service over a given link source and probe host. The program uses instance().
    ConnectivityService(KindsSource kinds, QString probeHost);

    [[nodiscard]] QCoro::Task<bool> isConnected();
    [[nodiscard]] QCoro::Task<bool> hasLocalNetworkConnection();
    [[nodiscard]] QCoro::Task<bool> hasInternetConnection();

    // Complete lists of the current link kinds, each differing from the one before.
    [[nodiscard]] Stream<ConnectionKinds> &onConnectivityChanged();
    [[nodiscard]] Stream<bool> &onDebugModeChanged() { return m_debugModeChanged; }
    [[nodiscard]] bool isDebugMode() const { return m_debugMode; }

    // The platform's current link kinds from the network interfaces that are up.
    [[nodiscard]] static ConnectionKinds platformConnectionKinds();

private:
    bool hasUsableLink(const char *failurePrefix);
    void poll();

    KindsSource m_kinds;
    QString m_probeHost;
    bool m_debugMode = false;
    Stream<bool> m_debugModeChanged;
    Stream<ConnectionKinds> m_changes;
    std::optional<ConnectionKinds> m_lastKinds;
    Timer m_poll;
};

} // namespace korvena
