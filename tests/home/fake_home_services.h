/*
 * Replaces the home services with preset public fields, so a test can drive the code above them
 * without a card, a network or a server. A test sets the fields, runs the code that calls the
 * overrides, then looks at the recorded lists and counters. The fields are independent: no call
 * here changes an answer that another one gives. Failures in the coroutines reach the caller when
 * it awaits the task, while the plain functions throw straight from the call.
 */
#pragma once

#include "app/home_services.h"
#include "models/exceptions/app_exception.h"
#include "services/time_service.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace korvena::test {

using namespace Qt::StringLiterals;

// Answers at once from its fields and records what it was asked. A failure field set makes the
// call fail with it.
class FakeHomeServices : public HomeServices
{
public:
    // Card.
    QStringList readers{u"Reader A"_s};
    QStringList selectedReaders;
    int readerRefreshes = 0;
    // An empty value is returned as an answer, not thrown; attemptsFail is what makes the read
    // throw. A verification that fails does not lower this number, so a test sets both.
    std::optional<int> attemptsRemaining = 3;
    bool attemptsFail = false;
    int attemptReads = 0;
    PinVerificationResult verification{ResponseCode::pinOK, std::nullopt};
    QStringList verifiedPins;
    QStringList initializedPins;
    bool initializeFails = false;

    // Environment.
    std::optional<QString> envParameters = u"Organization: Shop\nCity: Town"_s;
    // Empty makes activeTaxRates() throw, so no separate failure flag is needed; envParameters
    // works the same way.
    std::optional<TaxRatesText> taxRates = TaxRatesText{u"A (20.00%) | VAT\n"_s, u"01.01.2026. 00:00:00"_s};
    int outboxCount = 0;
    bool outboxFails = false;

    // Network and server.
    ConnectionKinds links{ConnectionKind::ethernet};
    bool internet = true;
    bool localNetwork = true;
    QString localAddress = u"192.168.1.20"_s;
    bool addressFails = false;
    QString serverUrl = u"http://192.168.1.20:8080"_s;
    // Not tied to serverUrl: with port set to 9090, getServerUrl() still answers with 8080 until
    // that text is changed too.
    int port = 8080;

    // Null until a test assigns one, and timeService() hands it out as it is.
    std::shared_ptr<TimeService> time;

    bool validToken = false;
    bool tokenFails = false;
    int tokenChecks = 0;
    int delivered = 0;
    int failed = 0;

    QCoro::Task<> selectReader(QString readerName) override
    {
        selectedReaders.append(readerName);
        co_return;
    }
    QCoro::Task<QStringList> getReaders() override
    {
        ++readerRefreshes;
        co_return QStringList(readers); // a copy: g++ 12 moves from a member named in co_return
    }
    QCoro::Task<std::optional<int>> getPinAttemptsRemaining() override
    {
        // Counted before the failure check, so a read that throws still shows in the count.
        ++attemptReads;
        if (attemptsFail)
            throw GeneralException("card gone");
        co_return attemptsRemaining;
    }
    QCoro::Task<PinVerificationResult> verifyPinWithResult(QString pin) override
    {
        verifiedPins.append(pin);
        co_return PinVerificationResult(verification);
    }
    QCoro::Task<ResponseCode> initialize(QString pin) override
    {
        // Recorded first, so the PIN is kept even when the call then fails.
        initializedPins.append(pin);
        if (initializeFails)
            throw GeneralException("Env is not initialized");
        co_return ResponseCode::allOK;
    }
    QString readEnvParameters() override
    {
        if (!envParameters)
            throw GeneralException("Env parameters not found");
        return *envParameters;
    }
    TaxRatesText activeTaxRates() override
    {
        if (!taxRates)
            throw GeneralException("Env is not initialized");
        return *taxRates;
    }
    QCoro::Task<int> getOutboxCount() override
    {
        if (outboxFails)
            throw GeneralException("Data directory not found");
        co_return outboxCount;
    }
    ConnectionKinds currentLinks() override { return links; }
    QCoro::Task<bool> hasInternetConnection() override { co_return internet; }
    QCoro::Task<bool> hasLocalNetworkConnection() override { co_return localNetwork; }
    QCoro::Task<QString> getLocalIpAddress() override
    {
        if (addressFails)
            throw GeneralException("no interfaces");
        co_return QString(localAddress);
    }
    QCoro::Task<QString> getServerUrl() override { co_return QString(serverUrl); }
    int serverPort() override { return port; }
    std::shared_ptr<TimeService> timeService() override { return time; }
    QCoro::Task<bool> hasValidToken() override
    {
        ++tokenChecks;
        if (tokenFails)
            throw GeneralException("store locked");
        co_return validToken;
    }
    int lastSyncSuccessCount() override { return delivered; }
    int lastSyncFailureCount() override { return failed; }

    void announceLinks(ConnectionKinds kinds)
    {
        // Stored before the signal, so a directly connected slot that calls currentLinks() already
        // gets the new kinds.
        links = kinds;
        Q_EMIT linksChanged(kinds);
    }
};

} // namespace korvena::test
