#include "services/mrc_service.h"
#include "services/service_locator.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/memory_protected_store.h"

#include <QTemporaryDir>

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

    // A service as a start of the program makes it, with the serial's copy in this test's folder.
    [[nodiscard]] std::unique_ptr<MrcService> makeService() const
    {
        return std::make_unique<MrcService>(folder.path() + u"/device_serial_number.txt"_s);
    }

    QTemporaryDir folder;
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
    const std::unique_ptr<MrcService> first = makeService();
    // Two callers at once on a first run must end with one serial.
    auto a = first->getSdcSerialNumber();
    auto b = first->getSdcSerialNumber();
    const QString serialA = awaitTask(std::move(a));
    EXPECT_EQ(awaitTask(std::move(b)), serialA);
    EXPECT_EQ(serialA.size(), 13);
    for (const QChar c : serialA)
        EXPECT_TRUE(QString::fromLatin1(MrcService::serialAlphabet).contains(c));

    const std::unique_ptr<MrcService> next = makeService(); // a new instance, as after a restart
    EXPECT_EQ(awaitTask(next->getSdcSerialNumber()), serialA);
    EXPECT_EQ(awaitTask(next->getDeviceSerialNumber(u"3"_s)), u"00-0000-"_s + serialA);
}

TEST_F(MrcServiceTest, EveryStoreAStartMayFindSeesTheSameSerial)
{
    const QString serial = awaitTask(makeService()->getSdcSerialNumber());
    // A start that finds another protected store (headless beside a desktop one), empty or
    // holding another serial from before the copy existed: the copy decides, and the store
    // gets it.
    for (const QString &before : {QString(), u"ZZZZZZZZZZZZZ"_s}) {
        SCOPED_TRACE(before.toStdString());
        auto otherContents = std::make_shared<MemoryProtectedStore::Contents>();
        SecureStorage other{MemoryProtectedStore::opener(otherContents)};
        if (!before.isEmpty())
            awaitTask(SecureStorageService(other).saveSdcSerialNumber(before));
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(u"SecureStorageService"_s, [&other] {
            return std::make_shared<SecureStorageService>(other);
        });
        EXPECT_EQ(awaitTask(makeService()->getSdcSerialNumber()), serial);
        EXPECT_EQ(awaitTask(SecureStorageService(other).loadSdcSerialNumber()), serial);
    }
}

TEST_F(MrcServiceTest, WithNothingWritableTheSerialIsMadeForThisInstanceAlone)
{
    contents->entries.insert(u"app_encryption_key"_s, u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="_s);
    contents->failWrites = true;
    // The copy's folder is a file: nothing can be written there either.
    QFile blocker(folder.path() + u"/device_serial_number.txt"_s);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    MrcService service(folder.path() + u"/device_serial_number.txt/copy"_s);
    const QString serial = awaitTask(service.getSdcSerialNumber());
    EXPECT_TRUE(MrcService::isSerial(serial)) << serial.toStdString();
    EXPECT_EQ(awaitTask(service.getSdcSerialNumber()), serial);
}
