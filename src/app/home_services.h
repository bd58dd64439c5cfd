#pragma once

#include "models/response_code.h"
#include "services/card/secure_element_service.h"
#include "services/system/connectivity_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace korvena {

class TimeService;

// The active tax-rate group as the tax-rate sheet shows it.
struct TaxRatesText
{
    QString rates;
    QString validFrom;
};

// What the home tab asks of the services. The program's implementation looks every service up
// in the registry at the moment of the call, so a service restart takes effect at the next tap;
// tests put fakes behind it.
class HomeServices : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The one the home tab uses: the program's registry unless a test put its own in (not owned).
    [[nodiscard]] static HomeServices &current();
    static void setCurrent(HomeServices *services);

    // Card reader and secure element.
    [[nodiscard]] virtual QCoro::Task<> selectReader(QString readerName) = 0;
    [[nodiscard]] virtual QCoro::Task<QStringList> getReaders() = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<int>> getPinAttemptsRemaining() = 0;
    [[nodiscard]] virtual QCoro::Task<PinVerificationResult> verifyPinWithResult(QString pin) = 0;
    [[nodiscard]] virtual QCoro::Task<ResponseCode> initialize(QString pin) = 0;

    // Environment. Both throw when there is nothing to show.
    [[nodiscard]] virtual QString readEnvParameters() = 0;
    [[nodiscard]] virtual TaxRatesText activeTaxRates() = 0;
    [[nodiscard]] virtual QCoro::Task<int> getOutboxCount() = 0;

    // Network.
    [[nodiscard]] virtual ConnectionKinds currentLinks() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> hasInternetConnection() = 0;
    [[nodiscard]] virtual QCoro::Task<bool> hasLocalNetworkConnection() = 0;

    // Local HTTP server.
    [[nodiscard]] virtual QCoro::Task<QString> getLocalIpAddress() = 0;
    [[nodiscard]] virtual QCoro::Task<QString> getServerUrl() = 0;
    [[nodiscard]] virtual int serverPort() = 0;

    // The registry's time service of the moment; null when none is registered.
    [[nodiscard]] virtual std::shared_ptr<TimeService> timeService() = 0;

    // Audit delivery.
    [[nodiscard]] virtual QCoro::Task<bool> hasValidToken() = 0;
    [[nodiscard]] virtual int lastSyncSuccessCount() = 0;
    [[nodiscard]] virtual int lastSyncFailureCount() = 0;

Q_SIGNALS:
    // A new list of link kinds, differing from the one before.
    void linksChanged(const korvena::ConnectionKinds &kinds);
    void debugModeChanged();
    // The outbox synchronisation started or stopped.
    void auditRunningStateChanged();
};

// Looks each service up in the program's registry at every call.
class RegistryHomeServices : public HomeServices
{
    Q_OBJECT

public:
    explicit RegistryHomeServices(QObject *parent = nullptr);

    QCoro::Task<> selectReader(QString readerName) override;
    QCoro::Task<QStringList> getReaders() override;
    QCoro::Task<std::optional<int>> getPinAttemptsRemaining() override;
    QCoro::Task<PinVerificationResult> verifyPinWithResult(QString pin) override;
    QCoro::Task<ResponseCode> initialize(QString pin) override;
    QString readEnvParameters() override;
    TaxRatesText activeTaxRates() override;
    QCoro::Task<int> getOutboxCount() override;
    ConnectionKinds currentLinks() override;
    QCoro::Task<bool> hasInternetConnection() override;
    QCoro::Task<bool> hasLocalNetworkConnection() override;
    QCoro::Task<QString> getLocalIpAddress() override;
    QCoro::Task<QString> getServerUrl() override;
    int serverPort() override;
    std::shared_ptr<TimeService> timeService() override;
    QCoro::Task<bool> hasValidToken() override;
    int lastSyncSuccessCount() override;
    int lastSyncFailureCount() override;

private:
    void listenToOutboxSync();

    Subscription m_links;
    Subscription m_runningState;
    Subscription m_debugMode;
};

} // namespace korvena
