#include "services/mrc_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/error_log_service.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/memory_protected_store.h"
#include "support/temporary_home.h"

#include <QDate>

#include <QFile>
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
        return std::make_unique<MrcService>(copyPath());
    }

    [[nodiscard]] QString copyPath() const { return folder.path() + u"/device_serial_number.txt"_s; }
    [[nodiscard]] QString copyText() const
    {
        QFile file(copyPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
    }

    // A new start of the program: the same protected store, opened again.
    void startOverTheStore()
    {
        awaitTask(serviceLocator().reset({}));
        restarted = std::make_unique<SecureStorage>(MemoryProtectedStore::opener(contents));
        serviceLocator().registerFactory<SecureStorageService>(u"SecureStorageService"_s, [this] {
            return std::make_shared<SecureStorageService>(*restarted);
        });
    }

    QTemporaryDir folder;
    std::shared_ptr<MemoryProtectedStore::Contents> contents = std::make_shared<MemoryProtectedStore::Contents>();
    SecureStorage storage{MemoryProtectedStore::opener(contents)};
    std::unique_ptr<SecureStorage> restarted;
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
    // A start that finds another protected store (headless beside a desktop one): an empty one
    // gets the copy's serial; one holding a serial keeps it, and the copy follows it.
    struct Case { QString before; QString expected; };
    for (const Case &c : {Case{QString(), serial}, Case{u"ZZZZZZZZZZZZZ"_s, u"ZZZZZZZZZZZZZ"_s}}) {
        SCOPED_TRACE(c.before.toStdString());
        auto otherContents = std::make_shared<MemoryProtectedStore::Contents>();
        SecureStorage other{MemoryProtectedStore::opener(otherContents)};
        if (!c.before.isEmpty())
            awaitTask(SecureStorageService(other).saveSdcSerialNumber(c.before));
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(u"SecureStorageService"_s, [&other] {
            return std::make_shared<SecureStorageService>(other);
        });
        EXPECT_EQ(awaitTask(makeService()->getSdcSerialNumber()).toStdString(), c.expected.toStdString());
        EXPECT_EQ(awaitTask(SecureStorageService(other).loadSdcSerialNumber()).value_or(QString()).toStdString(),
                  c.expected.toStdString());
        EXPECT_EQ(copyText().toStdString(), c.expected.toStdString());
    }
}

TEST_F(MrcServiceTest, AStoredSerialOutlivesAStartWhoseStoreDidNotAnswer)
{
    const QString serial = awaitTask(makeService()->getSdcSerialNumber());
    struct Case { const char *name; bool failWrites; };
    for (const Case &c : {Case{"reads and writes fail", true}, Case{"reads fail, writes pass", false}}) {
        SCOPED_TRACE(c.name);
        // A start without the copy whose store does not answer makes a serial for itself.
        ASSERT_TRUE(QFile::remove(copyPath()));
        contents->failReads = true;
        contents->failWrites = c.failWrites;
        startOverTheStore();
        EXPECT_NE(awaitTask(makeService()->getSdcSerialNumber()), serial);
        // The next start, the store answering again, has the stored serial; so has its copy.
        contents->failReads = false;
        contents->failWrites = false;
        startOverTheStore();
        EXPECT_EQ(awaitTask(makeService()->getSdcSerialNumber()).toStdString(), serial.toStdString());
        EXPECT_EQ(copyText().toStdString(), serial.toStdString());
        startOverTheStore();
        EXPECT_EQ(awaitTask(makeService()->getSdcSerialNumber()).toStdString(), serial.toStdString());
    }
}

// A stored value read back damaged is no serial: the copy's serial is used and kept in the store
// again, and the error log names what the store held.
TEST_F(MrcServiceTest, AStoredValueThatIsNoSerialIsNamedInTheErrorLogAndTheCopyIsUsed)
{
    const QString serial = awaitTask(makeService()->getSdcSerialNumber());
    const korvena::test::TemporaryHome home;
    for (const QString &damaged : {u"ABC"_s, u"abcdefghijklm"_s, u"ZZZZZZ-ZZZZZZ"_s, u"ZZZZZZZZZZZZZZ"_s}) {
        SCOPED_TRACE(damaged.toStdString());
        awaitTask(SecureStorageService(storage).saveSdcSerialNumber(damaged));
        startOverTheStore();
        setupServiceLocator();
        EXPECT_EQ(awaitTask(makeService()->getSdcSerialNumber()).toStdString(), serial.toStdString());
        EXPECT_EQ(copyText().toStdString(), serial.toStdString());
        EXPECT_EQ(awaitTask(SecureStorageService(storage).loadSdcSerialNumber()).value_or(QString()).toStdString(),
                  serial.toStdString());
        const std::shared_ptr<ErrorLogService> errorLog = awaitTask(serviceLocator().getAsync<ErrorLogService>());
        std::optional<ErrorLogEntry> named;
        EXPECT_TRUE(korvena::test::processEventsUntil([&] {
            for (const ErrorLogEntry &entry : awaitTask(errorLog->getLogsForDate(QDate::currentDate()))) {
                if (entry.message.find("\"" + damaged.toStdString() + "\"") != std::string::npos)
                    named = entry;
            }
            return named.has_value();
        }, std::chrono::seconds(5)));
        EXPECT_EQ(named.value_or(ErrorLogEntry{}).level, ErrorLogLevel::error);
    }
    awaitTask(serviceLocator().reset(serviceDisposalOrder()));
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
