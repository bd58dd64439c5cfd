#pragma once

#include "fiscal/configured_card_fixture.h"
#include "services/system/connectivity_service.h"
#include "services/taxcore/outbox_sync_service.h"
#include "services/taxcore/taxcore_service.h"
#include "taxcore/fake_backend.h"
#include "utils/clock.h"
#include "utils/platform_http_client.h"

#include <QDir>

#include <memory>

namespace korvena::test {

// A configured card (pcscd and the virtual card) whose back end is a FakeBackend behind the one
// PlatformHttpClient, and whose links are what the test says.
class BackendCardTest : public ConfiguredCardTest
{
protected:
    void registerOwnServices() override
    {
        serviceLocator().registerLazySingleton<ConnectivityService>(QStringLiteral("ConnectivityService"), [this] {
            return std::make_shared<ConnectivityService>([this] { return links; }, QStringLiteral("localhost"));
        });
    }

    void SetUp() override
    {
        ConfiguredCardTest::SetUp();
        PlatformHttpClient &client = PlatformHttpClient::instance();
        client.setTransport(backend.transport());
        client.setBaseUrl(std::nullopt);
        client.setHeaders({});
    }

    void TearDown() override
    {
        ConfiguredCardTest::TearDown();
        PlatformHttpClient::instance().setTransport(nullptr);
    }

    static TaxCoreService &taxCore() { return *serviceLocator().get<TaxCoreService>(); }
    static OutboxSyncService &sync() { return *serviceLocator().get<OutboxSyncService>(); }

    // A token of the current card, valid for a day, set up in the client.
    static AuthToken setUpToken(const std::string &token = "token-1")
    {
        AuthToken authToken{token, DateTime::fromMicrosecondsSinceEpoch(Clock::nowMicroseconds() + 86'400'000'000, true)
                                       .toIso8601()};
        awaitTask(taxCore().setup(authToken, TaxCoreService::currentCard().value()));
        return authToken;
    }

    // <folder>/<uid><ending> of the current card.
    static QString cardFile(const QString &folder, const char *ending)
    {
        return folder + QStringLiteral("/") + QString::fromStdString(*serviceLocator().get<EnvService>()->uid())
             + QString::fromLatin1(ending);
    }

    static QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files, QDir::Name); }

    static Command command(CommandType type, std::string payload, std::string id)
    {
        return Command{std::move(id), type, std::move(payload), std::nullopt, std::nullopt};
    }

    // Every report of a command answered 200 (ids as given).
    void acceptReports(const std::vector<std::string> &ids)
    {
        for (const std::string &id : ids)
            backend.script("PUT", std::string(TaxCoreService::commandsPath) + "/" + id, FakeBackend::Reply::http(200, ""));
    }

    FakeBackend backend;
    ConnectionKinds links{ConnectionKind::none};
};

} // namespace korvena::test
