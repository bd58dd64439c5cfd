#pragma once

#include "services/card/card_reader_service.h"
#include "services/card/secure_element_service.h"
#include "services/initializer.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/memory_protected_store.h"
#include "support/pcsc_harness.h"
#include "support/temporary_home.h"

#include <gtest/gtest.h>

namespace korvena::test {

// How long a test of the card path waits for the card before it fails.
inline constexpr std::chrono::seconds timeout{30};

// Card insertion without the device initialisation: tests of the card path do their own exchanges
// and count them.
class CardOnlyInitializer : public Initializer
{
public:
    QCoro::Task<ResponseCode> init() override { co_return ResponseCode::allOK; }

    // Registered before the registry's own, it takes the Initializer's place.
    static void registerIt()
    {
        serviceLocator().registerLazySingleton<Initializer>(QStringLiteral("Initializer"),
                                                            [] { return std::make_shared<CardOnlyInitializer>(); });
    }
};

// One isolated pcscd with two virtual cards for the whole process; every test gets fresh services.
class CardFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { korvena::testing::PcscHarness::shared().startWithRetries(); }

    void SetUp() override
    {
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(
            QStringLiteral("SecureStorageService"), [this] { return std::make_shared<SecureStorageService>(m_storage); });
        CardOnlyInitializer::registerIt();
        setupServiceLocator();
        for (int slot = 0; slot < 2; ++slot) {
            auto &card = harness().card(slot);
            card.clearHooks();
            card.setPace(0, 0);
            if (!card.isInserted()) {
                card.insert();
                ASSERT_TRUE(harness().waitForCard(true, slot));
            }
            card.set("pinTriesLeft", "5");
            card.clearLog();
        }
    }

    void TearDown() override { awaitTask(serviceLocator().reset(serviceDisposalOrder()), std::chrono::seconds(20)); }

    static korvena::testing::PcscHarness &harness() { return korvena::testing::PcscHarness::shared(); }
    static QString readerName(int slot = 0) { return QString::fromStdString(harness().readerName(slot)); }
    static CardReaderService &cardReader() { return *serviceLocator().get<CardReaderService>(); }
    static SecureElementService &secureElement() { return *serviceLocator().get<SecureElementService>(); }

    // The commands the card received since the last clearLog, as INS bytes.
    static std::vector<int> loggedIns(int slot = 0)
    {
        std::vector<int> ins;
        for (const auto &apdu : harness().card(slot).log())
            ins.push_back(apdu.command.size() > 1 ? apdu.command[1] : -1);
        return ins;
    }

    TemporaryHome m_home;
    std::shared_ptr<MemoryProtectedStore::Contents> m_contents = std::make_shared<MemoryProtectedStore::Contents>();
    SecureStorage m_storage{MemoryProtectedStore::opener(m_contents)};

};

} // namespace korvena::test
