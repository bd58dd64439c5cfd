#include "services/mrc_service.h"
#include "services/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/memory_protected_store.h"

#include <gtest/gtest.h>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::MemoryProtectedStore;

namespace {
class MrcServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(u"SecureStorageService"_s, [this] {
            return std::make_shared<SecureStorageService>(storage);
        });
    }
    void TearDown() override { awaitTask(serviceLocator().reset({})); }

    std::shared_ptr<MemoryProtectedStore::Contents> contents = std::make_shared<MemoryProtectedStore::Contents>();
    SecureStorage storage{MemoryProtectedStore::opener(contents)};
};
} // namespace

TEST_F(MrcServiceTest, ManufacturerCodes)
{
    EXPECT_EQ(MrcService::manufacturerCode(u"7"_s), MrcService::manufacturerCode(u"12"_s));
    EXPECT_NE(MrcService::manufacturerCode(u"2"_s), MrcService::manufacturerCode(u"7"_s));
    EXPECT_EQ(MrcService::manufacturerCode(u"3"_s), u"00-0000"_s);
    EXPECT_EQ(MrcService::manufacturerCode(std::nullopt), u"00-0000"_s);
}

TEST_F(MrcServiceTest, SerialIsMadeOnceAndStored)
{
    MrcService first;
    // Two callers at once on a first run must end with one serial.
    auto a = first.getSdcSerialNumber();
    auto b = first.getSdcSerialNumber();
    const QString serialA = awaitTask(std::move(a));
    EXPECT_EQ(awaitTask(std::move(b)), serialA);
    EXPECT_EQ(serialA.size(), 13);
    for (const QChar c : serialA)
        EXPECT_TRUE(QString::fromLatin1(MrcService::serialAlphabet).contains(c));

    MrcService next; // a new instance, as after a restart
    EXPECT_EQ(awaitTask(next.getSdcSerialNumber()), serialA);
    EXPECT_EQ(awaitTask(next.getDeviceSerialNumber(u"3"_s)), u"00-0000-"_s + serialA);
}

TEST_F(MrcServiceTest, UnwritableStoreGivesAStableTimestampSerial)
{
    test::FakeClock clock(DateTime::fromFields({2024, 6, 1, 8, 0, 0, 0, 0}, true));
    contents->entries.insert(u"app_encryption_key"_s, u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_s);
    contents->failWrites = true;
    MrcService service;
    const QString serial = awaitTask(service.getSdcSerialNumber());
    EXPECT_EQ(serial, QString::number(clock.nowMicroseconds() / 1000));
    EXPECT_EQ(serial.size(), 13);
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(awaitTask(service.getSdcSerialNumber()), serial);
}
