#pragma once

#include <QCoroTask>
#include <QtGlobal>

#include <chrono>

namespace korvena {

// Brings the local HTTP API up unless something already answers on its port. Stateless: a new
// one for every run (when the program starts and on every card insertion).
class BackgroundService
{
public:
    static QCoro::Task<> run();

    // The port the runner probes and tests: the port setting (the built one when the setting is
    // no port number). 0: any free port, which the server logs once bound.
    [[nodiscard]] static quint16 apiPort();
};

// The liveness probe gives up after this long: a program that accepts connections on the port
// but never answers must not keep the runner waiting for ever.
inline constexpr std::chrono::milliseconds serverProbeTimeout{10000};

// True when a GET of "/" on the local host at the port answers 200; any other status, a refused
// connection, a time-out: false.
[[nodiscard]] QCoro::Task<bool> isServerRunning(quint16 port = BackgroundService::apiPort());

// True when a server socket can be bound on the IPv4 loopback address at the port and closed again.
[[nodiscard]] QCoro::Task<bool> isPortAvailable(quint16 port = BackgroundService::apiPort());

} // namespace korvena
