#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace korvena {

// "Restart services": stops the card reader, clears the card-related state, disposes and
// rebuilds the service registry and starts a fresh card reader service. The local HTTP server
// and the other process-wide objects stay as they are.
class ServiceRestartCoordinator
{
public:
    using TextHandler = std::function<void(const QString &)>;

    static constexpr std::chrono::seconds timeout{30};
    static constexpr std::chrono::milliseconds cardReaderSettleDelay{500};

    ServiceRestartCoordinator() = delete;

    // Completes when the restart is done; fails with "Service restart timeout" after 30 s (the
    // restart itself goes on) and refuses to start while an earlier one is still running. Every
    // failure is first handed to onError as "Failed to restart services: " + its text.
    static QCoro::Task<> restartAllServices(TextHandler onError, TextHandler onProgress);

    [[nodiscard]] static bool isRestarting();
};

} // namespace korvena
