#pragma once

#include "card/card_fixture.h"
#include "fiscal/fiscal_fixture.h"

#include "services/taxcore/env_service.h"
#include "services/system/error_log_service.h"
#include "services/time_service.h"

#include <QDate>
#include <QFileInfo>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace korvena::test {

// The invoice road through pcscd and the virtual card, with a time service whose one server
// answers with a chosen offset.
class ConfiguredCardTest : public CardFixture
{
public:
    static constexpr std::chrono::seconds timeout{20};

protected:
    void SetUp() override
    {
        CardFixture::SetUp();
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(
            QStringLiteral("SecureStorageService"), [this] { return std::make_shared<SecureStorageService>(m_storage); });
        // The card is configured step by step below, not by the insertion.
        CardOnlyInitializer::registerIt();
        registerOwnServices();
        serviceLocator().registerLazySingleton<TimeService>(QStringLiteral("TimeService"), [this] {
            return std::make_shared<TimeService>(QList<NtpServer>{{QStringLiteral("127.0.0.1"), 123}},
                                                 [this](NtpServer) -> QCoro::Task<SntpMeasurement> {
                                                     co_return SntpMeasurement{offset, 1000};
                                                 });
        });
        setupServiceLocator();
    }

    // Registrations that must win over the registry's own (the first registration of a type holds).
    virtual void registerOwnServices() {}

    EnvService &env() { return *serviceLocator().get<EnvService>(); }

    // Insertion, the back end's files, PIN entry: a configured card. Returns its folder.
    QString configureCard()
    {
        awaitTask(cardReader().start(), timeout);
        const SecureElement element = awaitTask(secureElement().readSecureElement(), timeout);
        EXPECT_EQ(awaitTask(secureElement().verifyPin(QStringLiteral("1234")), timeout), ResponseCode::pinOK);
        EXPECT_TRUE(awaitTask(env().initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        const QString envFile = *env().findAppFile(ConfigFileType::env);
        const QString uidFolder = QFileInfo(envFile).absolutePath();
        FiscalTest::seedEnvParameters(uidFolder, *element.certData.serialNumber);
        FiscalTest::seedTaxRates(uidFolder, *element.certData.serialNumber, FiscalTest::sampleRatesJson());
        const RsaPublicKey key = awaitTask(secureElement().exportTaxCorePublicKey(), timeout);
        awaitTask(env().configureOffline(key, *secureElement().secureElement()), timeout);
        (void)env().findTaxConfig();
        EXPECT_TRUE(env().isConfigured());
        awaitTask(serviceLocator().get<TimeService>()->initialize());
        return uidFolder;
    }


    std::int64_t offset = 0;
};

} // namespace korvena::test
