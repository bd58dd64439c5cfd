#include "fiscal/fiscal_fixture.h"

#include "models/esdc/qr_code.h"
#include "models/exceptions/app_exception.h"
#include "models/taxcore/audit_package.h"
#include "models/taxcore/status.h"
#include "services/store/card_folder_recovery.h"
#include "services/store/delivered_ledger.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/store/invoice_store.h"
#include "services/notification/notification_service.h"
#include "models/exceptions/protocol_exception.h"
#include "services/registry/service_locator.h"
#include "services/system/error_log_service.h"
#include "support/await_task.h"
#include "utils/base64.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <set>

#include <sys/stat.h>
#include <utime.h>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::processEventsUntil;

namespace {

class InvoiceStoreTest : public test::FiscalTest
{
protected:
    // The package in the file, and the text it carries as the back end decrypts it.
    static std::pair<AuditPackage, std::string> openPackage(const QString &path)
    {
        const AuditPackage package = AuditPackage::fromJson(parseJson(readFile(path).toStdString()));
        const Bytes plain = aesDecrypt(test::decoded(package.payload), backendDecrypt(test::decoded(package.key)),
                                       backendDecrypt(test::decoded(package.iv)));
        return {package, std::string(plain.begin(), plain.end())};
    }
    std::shared_ptr<EnvService> env() { return serviceLocator().get<EnvService>(); }
    InvoiceService &invoices() { return *serviceLocator().get<InvoiceService>(); }

    QString insertCard(std::optional<std::string> pin = "1234")
    {
        const SecureElement element = testSecureElement(std::move(pin));
        EXPECT_TRUE(awaitTask(env()->initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        awaitTask(env()->configureOffline(backendPublicKey(), element));
        return env()->currentEnv().uidFolder;
    }
    std::vector<ErrorLogEntry> errorLog()
    {
        auto log = awaitTask(serviceLocator().getAsync<ErrorLogService>());
        return awaitTask(log->getLogsForDate(QDate::currentDate()));
    }
    static void setModified(const QString &path, std::time_t when)
    {
        const utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
};


} // namespace

TEST_F(InvoiceStoreTest, SignedInvoiceAndItsPackageAreOnDiskWhenStoringCompletes)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    const Invoice invoice = sampleInvoice("KVTS0001-KVTS0001-305");
    awaitTask(invoices().storeSignedInvoice(invoice, "req-0001_A", environment));

    const QString stored = readFile(uidFolder + u"/response/req-0001_A.json"_s);
    EXPECT_EQ(stored.toStdString(), writeJson(invoice.toJson()));
    EXPECT_EQ(openPackage(uidFolder + u"/outbox/KVTS0001-KVTS0001-305.json"_s).second, stored.toStdString());
    // No temporary files are left behind.
    EXPECT_EQ(QDir(uidFolder + u"/response"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_EQ(QDir(uidFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The QR image drawn in the storing job is in the stored invoice, in its package and in the reply.
    Invoice drawn = sampleInvoice("KVTS0001-KVTS0001-306");
    drawn.result.verificationQRCode.reset();
    const std::string url = "https://verify.test.example/v/?vl=QR306";
    const std::optional<std::string> image =
        awaitTask(invoices().storeSignedInvoice(drawn, "req-0002_B", environment, url));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, InvoiceResultBuilderMethods::qrCodeBase64(url));
    drawn.result.verificationQRCode = image;
    const QString storedDrawn = readFile(uidFolder + u"/response/req-0002_B.json"_s);
    EXPECT_EQ(storedDrawn.toStdString(), writeJson(drawn.toJson()));
    EXPECT_EQ(openPackage(uidFolder + u"/outbox/KVTS0001-KVTS0001-306.json"_s).second, storedDrawn.toStdString());
    EXPECT_TRUE(errorLog().empty());
}

TEST_F(InvoiceStoreTest, StoringUsesTheEnvironmentTakenAtTheStartAndNeverLosesThePackage)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    env()->reset(); // card pulled while the card was signing

    // An id that is not a plain name is refused as a path; the package is still written.
    awaitTask(invoices().storeSignedInvoice(sampleInvoice("KVTS0001-KVTS0001-7"), "../../evil", environment));
    EXPECT_TRUE(QFileInfo::exists(uidFolder + u"/outbox/KVTS0001-KVTS0001-7.json"_s));
    EXPECT_TRUE(QDir(uidFolder + u"/response"_s).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(uidFolder + u"/../../evil.json"_s));

    const std::vector<ErrorLogEntry> entries = errorLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "AUDIT_ERROR");
    EXPECT_EQ(entries[0].level, ErrorLogLevel::critical);
    EXPECT_EQ(entries[0].message, "Failed to store signed invoice: Exception: Invalid file name: ../../evil");
    EXPECT_EQ(writeJson(*entries[0].metadata), R"({"invoiceNumber":"KVTS0001-KVTS0001-7","requestId":"../../evil"})");
}

TEST_F(InvoiceStoreTest, AFailedWriteIsRecordedAsCritical)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    ASSERT_TRUE(QDir(uidFolder + u"/outbox"_s).removeRecursively());
    writeFile(uidFolder + u"/outbox"_s, "not a folder");

    awaitTask(invoices().storeSignedInvoice(sampleInvoice("KVTS0001-KVTS0001-8"), "req8", environment));
    EXPECT_TRUE(QFileInfo::exists(uidFolder + u"/response/req8.json"_s));
    const std::vector<ErrorLogEntry> entries = errorLog();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, ErrorLogLevel::critical);
    EXPECT_TRUE(entries[0].message.starts_with("Failed to create or submit audit package: ")) << entries[0].message;
}

TEST_F(InvoiceStoreTest, ASignedInvoiceTheDiskRefusedWaitsRefusesTheNextAndIsWrittenWhenItCan)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    InvoiceStore &store = InvoiceStore::instance();
    const auto storageNotice = [] {
        int found = 0;
        for (const NotificationModel &n : serviceLocator().get<NotificationService>()->activeNotifications())
            found += n.type == NotificationType::storageNotAvailable;
        return found;
    };
    awaitTask(store.writeWaitingAndCheckRoom(uidFolder, 1, "before"));

    struct Case { QString blocked; std::string number; std::string id; };
    for (const Case &c : {Case{u"response/req-a.json"_s, "KVTS0001-KVTS0001-11", "req-a"},
                          Case{u"outbox/KVTS0001-KVTS0001-12.json"_s, "KVTS0001-KVTS0001-12", "req-b"}}) {
        SCOPED_TRACE(c.blocked.toStdString());
        // A folder holds the file's name, so the rename fails after the card has signed.
        const QString blocked = uidFolder + u"/"_s + c.blocked;
        ASSERT_TRUE(QDir().mkpath(blocked));
        const Invoice invoice = sampleInvoice(c.number);
        EXPECT_FALSE(awaitTask(store.store(invoice, c.id, environment)).whole);
        EXPECT_TRUE(store.hasWaiting());
        EXPECT_EQ(storageNotice(), 1);
        try {
            awaitTask(store.writeWaitingAndCheckRoom(uidFolder, 1, "next"));
            ADD_FAILURE() << "a new invoice was let through while one waits";
        } catch (const ProtocolException &e) {
            EXPECT_EQ(e.code(), ResponseCode::deviceNotConfigured);
        }

        ASSERT_TRUE(QDir(blocked).removeRecursively());
        EXPECT_TRUE(processEventsUntil([&] { return !store.hasWaiting(); }, std::chrono::seconds(20)));
        EXPECT_FALSE(store.hasWaiting());
        // The same bytes as a write that worked the first time.
        EXPECT_EQ(readFile(uidFolder + u"/response/"_s + QString::fromStdString(c.id) + u".json"_s).toStdString(),
                  writeJson(invoice.toJson()));
        EXPECT_TRUE(QFileInfo(uidFolder + u"/outbox/"_s + QString::fromStdString(c.number) + u".json"_s).isFile());
        awaitTask(store.writeWaitingAndCheckRoom(uidFolder, 1, "after"));
        EXPECT_EQ(storageNotice(), 0);
    }
}

TEST_F(InvoiceStoreTest, TheFoldersAreCheckedAndMadeAgainWhenMissing)
{
    const QString uidFolder = insertCard();
    ASSERT_TRUE(QDir(uidFolder + u"/outbox"_s).removeRecursively());
    EXPECT_FALSE(InvoiceStore::storingProblem(uidFolder, InvoiceStore::neededBytes(3)).has_value());
    EXPECT_TRUE(QFileInfo(uidFolder + u"/outbox"_s).isDir());
    // More room than any disk has.
    const std::optional<std::string> full = InvoiceStore::storingProblem(uidFolder, std::int64_t(1) << 62);
    ASSERT_TRUE(full.has_value());
    EXPECT_TRUE(full->starts_with("Only ")) << *full;
    // A file where the folder should be.
    ASSERT_TRUE(QDir(uidFolder + u"/response"_s).removeRecursively());
    writeFile(uidFolder + u"/response"_s, "not a folder");
    EXPECT_TRUE(InvoiceStore::storingProblem(uidFolder, 0).has_value());
}

TEST_F(InvoiceStoreTest, LastAndFoundInvoices)
{
    EXPECT_THROW((void)awaitTask(invoices().getLastSignedInvoice()), GeneralException); // no card folder
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    EXPECT_FALSE(awaitTask(invoices().getLastSignedInvoice()).has_value());
    // The card's counter in the number, as the card signs them.
    const auto numbered = [](int counter) {
        Invoice invoice = sampleInvoice("KVTS0001-KVTS0001-" + std::to_string(counter));
        invoice.result.totalCounter = counter;
        return invoice;
    };

    awaitTask(invoices().storeSignedInvoice(numbered(2), "ZZZ-B", environment));
    awaitTask(invoices().storeSignedInvoice(numbered(1), "AAA-A", environment));
    // The highest counter, whatever was written last, whatever the file times and names.
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-2");
    setModified(uidFolder + u"/response/ZZZ-B.json"_s, 1'700'000'000);
    setModified(uidFolder + u"/response/AAA-A.json"_s, 1'700'000'100);
    insertCard();
    ASSERT_TRUE(awaitTask(invoices().getLastSignedInvoice()).has_value());
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-2");
    // The one stored next is the last.
    awaitTask(invoices().storeSignedInvoice(numbered(3), "MMM-C", environment));
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-3");

    EXPECT_EQ(awaitTask(invoices().findInvoice("aaa-a"))->result.invoiceNumber, "KVTS0001-KVTS0001-1");
    EXPECT_EQ(awaitTask(invoices().findInvoice("ZZZ-B"))->result.invoiceNumber, "KVTS0001-KVTS0001-2");
    EXPECT_EQ(awaitTask(invoices().findInvoice("mmm-c"))->result.invoiceNumber, "KVTS0001-KVTS0001-3");
    // Only the whole file name matches: no part of it, and nothing of the folders above it.
    for (const char *id : {"AAA", "A", "KVTS0001", "response", "AAA-A.json", "../response/AAA-A", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(awaitTask(invoices().findInvoice(id)).has_value());
    }

    // Names not in capitals, and names that differ in case only: the one in capitals answers
    // while it is on disk, as the first in name order.
    awaitTask(invoices().storeSignedInvoice(numbered(4), "MiXeD-4", environment));
    awaitTask(invoices().storeSignedInvoice(numbered(5), "dup-5", environment));
    awaitTask(invoices().storeSignedInvoice(numbered(6), "DUP-5", environment));
    EXPECT_EQ(awaitTask(invoices().findInvoice("mixed-4"))->result.invoiceNumber, "KVTS0001-KVTS0001-4");
    EXPECT_EQ(awaitTask(invoices().findInvoice("dup-5"))->result.invoiceNumber, "KVTS0001-KVTS0001-6");
    ASSERT_TRUE(QFile::remove(uidFolder + u"/response/DUP-5.json"_s));
    EXPECT_EQ(awaitTask(invoices().findInvoice("Dup-5"))->result.invoiceNumber, "KVTS0001-KVTS0001-5");
    ASSERT_TRUE(QFile::remove(uidFolder + u"/response/dup-5.json"_s));
    ASSERT_TRUE(QFile::remove(uidFolder + u"/response/MiXeD-4.json"_s));

    // A file removed from under the index: the lookups answer from what is on disk.
    ASSERT_TRUE(QFile::remove(uidFolder + u"/response/MMM-C.json"_s));
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-2");

    // A damaged file with the highest counter to its name is passed over, and stays.
    awaitTask(invoices().storeSignedInvoice(numbered(7), "CUT-7", environment));
    const QString whole = readFile(uidFolder + u"/response/CUT-7.json"_s);
    const QByteArray cut = whole.left(whole.size() / 2).toUtf8();
    writeFile(uidFolder + u"/response/CUT-7.json"_s, cut);
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-2");
    EXPECT_EQ(readFile(uidFolder + u"/response/CUT-7.json"_s).toUtf8(), cut);

    writeFile(uidFolder + u"/response/broken.json"_s, "{");
    insertCard();
    EXPECT_EQ(awaitTask(invoices().getLastSignedInvoice())->result.invoiceNumber, "KVTS0001-KVTS0001-2");
    EXPECT_ANY_THROW((void)awaitTask(invoices().findInvoice("BROKEN")));
}

TEST_F(InvoiceStoreTest, AProcessKilledRightAfterStoringLeavesTheInvoiceAndItsPackage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString uidFolder = insertCard();
    // The child runs this test anew; it writes into the parent's card folder, named here.
    const char *variable = "KORVENA_TEST_KILLED_CARD_FOLDER";
    const QString target = qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : uidFolder;
    qputenv(variable, target.toLocal8Bit());
    // The killed child leaves what it made for itself (its home, its settings folder) in this home.
    const QByteArray tempBefore = qgetenv("TMPDIR");
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(home->path()));
    Environment environment = env()->currentEnv();
    environment.uidFolder = target;
    const Invoice invoice = sampleInvoice("KVTS0001-KVTS0001-9");

    EXPECT_EXIT(
        {
            awaitTask(invoices().storeSignedInvoice(invoice, "req9", environment));
            ::raise(SIGKILL); // the reply would leave now
        },
        ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv(variable);
    if (hadTemp)
        qputenv("TMPDIR", tempBefore);
    else
        qunsetenv("TMPDIR");

    EXPECT_EQ(readFile(uidFolder + u"/response/req9.json"_s).toStdString(), writeJson(invoice.toJson()));
    const std::string plain = openPackage(uidFolder + u"/outbox/KVTS0001-KVTS0001-9.json"_s).second;
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), invoice.auditData());
}

TEST_F(InvoiceStoreTest, ACardStartRebuildsMissingPackagesAndRemovesWhatCrashedWritesLeft)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    for (const auto &[number, id] : std::vector<std::pair<std::string, std::string>>{
             {"KVTS0001-KVTS0001-1", "kept"}, {"KVTS0001-KVTS0001-2", "lost"}, {"KVTS0001-KVTS0001-3", "trashed"},
             {"KVTS0001-KVTS0001-4", "this-run"}})
        awaitTask(invoices().storeSignedInvoice(sampleInvoice(number), id, environment));
    const auto outboxFile = [&](const char *number) { return uidFolder + u"/outbox/"_s + QString::fromLatin1(number) + u".json"_s; };
    // The state a kill between the two writes leaves: the invoice stored, its package only as a
    // temporary file. Another package went to "trash" after its delivery.
    ASSERT_TRUE(QFile::remove(outboxFile("KVTS0001-KVTS0001-2")));
    writeFile(uidFolder + u"/outbox/.KVTS0001-KVTS0001-2.json.Qx81Zp"_s, R"({"iv":"AAAA","key":"AAA)");
    writeFile(uidFolder + u"/response/.lost.json.a1B2c3"_s, "{");
    writeFile(uidFolder + u"/.KVTS0001.arp.Zz9Yy8"_s, "");
    ASSERT_TRUE(QFile::rename(outboxFile("KVTS0001-KVTS0001-3"), uidFolder + u"/trash/KVTS0001-KVTS0001-3.json"_s));
    const std::time_t earlier = std::time(nullptr) - 86'400; // before this process started
    for (const QString &name : {u"response/kept.json"_s, u"response/lost.json"_s, u"response/trashed.json"_s,
                                u"outbox/.KVTS0001-KVTS0001-2.json.Qx81Zp"_s, u"response/.lost.json.a1B2c3"_s,
                                u".KVTS0001.arp.Zz9Yy8"_s})
        setModified(uidFolder + u"/"_s + name, earlier);
    // Stored in this run and its package lost meanwhile: the error log has it; not touched here.
    ASSERT_TRUE(QFile::remove(outboxFile("KVTS0001-KVTS0001-4")));
    // A temporary file of this run may be a write still going on.
    writeFile(uidFolder + u"/outbox/.KVTS0001-KVTS0001-9.json.Live01"_s, "{");

    // Temporary files are never packages.
    EXPECT_EQ(awaitTask(env()->getOutboxCount()), 1);
    EXPECT_EQ(awaitTask(env()->getOutboxSize()), QFileInfo(outboxFile("KVTS0001-KVTS0001-1")).size());
    EXPECT_EQ(awaitTask(env()->getOutboxAuditPackages()).size(), 1u);

    const CardFolderRecovery outcome = recoverCardFolder(uidFolder, backendPublicKey());
    EXPECT_EQ(outcome.temporaryFilesRemoved, 3);
    EXPECT_EQ(outcome.packagesRebuilt, 1);
    EXPECT_EQ(QDir(uidFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u".KVTS0001-KVTS0001-9.json.Live01"_s, u"KVTS0001-KVTS0001-1.json"_s,
                           u"KVTS0001-KVTS0001-2.json"_s}));
    EXPECT_EQ(QDir(uidFolder + u"/response"_s).entryList(QDir::Hidden | QDir::Files).size(), 4);
    EXPECT_FALSE(QFile::exists(uidFolder + u"/.KVTS0001.arp.Zz9Yy8"_s));
    EXPECT_EQ(QDir(uidFolder + u"/trash"_s).entryList(QDir::Files).size(), 1);

    // The rebuilt package carries the stored invoice, as the one written at signing did.
    const auto [package, plain] = openPackage(outboxFile("KVTS0001-KVTS0001-2"));
    EXPECT_EQ(package.invoiceNumber, "KVTS0001-KVTS0001-2");
    EXPECT_EQ(plain, readFile(uidFolder + u"/response/lost.json"_s).toStdString());

    // A second start finds nothing more to do.
    const CardFolderRecovery again = recoverCardFolder(uidFolder, backendPublicKey());
    EXPECT_EQ(again.temporaryFilesRemoved, 0);
    EXPECT_EQ(again.packagesRebuilt, 0);
}

TEST_F(InvoiceStoreTest, ADeliveredPackageIsNeverRebuiltOnceTrashOrBadIsEmptied)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    for (const auto &[number, id] : std::vector<std::pair<std::string, std::string>>{
             {"KVTS0001-KVTS0001-1", "verified"}, {"KVTS0001-KVTS0001-2", "refused"}, {"KVTS0001-KVTS0001-3", "lost"},
             {"KVTS0001-KVTS0001-4", "waiting"}})
        awaitTask(invoices().storeSignedInvoice(sampleInvoice(number), id, environment));
    DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-1", DataType::trash);
    DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-2", DataType::bad);
    // Emptied by hand; a package that was never delivered went missing too.
    ASSERT_TRUE(QFile::remove(uidFolder + u"/trash/KVTS0001-KVTS0001-1.json"_s));
    ASSERT_TRUE(QFile::remove(uidFolder + u"/bad/KVTS0001-KVTS0001-2.json"_s));
    ASSERT_TRUE(QFile::remove(uidFolder + u"/outbox/KVTS0001-KVTS0001-3.json"_s));
    // A record that a crash cut short names nothing, and the next one still reads.
    QFile delivered(uidFolder + u"/delivered.txt"_s);
    ASSERT_TRUE(delivered.open(QIODevice::Append));
    delivered.write("KVTS0001-KVTS0001-");
    delivered.close();
    DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-4", DataType::trash);
    ASSERT_TRUE(QFile::remove(uidFolder + u"/trash/KVTS0001-KVTS0001-4.json"_s));
    const std::time_t earlier = std::time(nullptr) - 86'400; // an earlier run's invoices
    for (const QString &name : {u"verified"_s, u"refused"_s, u"lost"_s, u"waiting"_s})
        setModified(uidFolder + u"/response/"_s + name + u".json"_s, earlier);

    EXPECT_EQ(DeliveredLedger::readDeliveredInvoices(uidFolder),
              (std::set<std::string>{"KVTS0001-KVTS0001-1", "KVTS0001-KVTS0001-2", "KVTS0001-KVTS0001-4"}));
    const CardFolderRecovery outcome = recoverCardFolder(uidFolder, backendPublicKey());
    EXPECT_EQ(outcome.packagesRebuilt, 1);
    EXPECT_EQ(QDir(uidFolder + u"/outbox"_s).entryList(QDir::Files), QStringList{u"KVTS0001-KVTS0001-3.json"_s});
}

TEST_F(InvoiceStoreTest, FilingAPackageIsOneRenameWithinItsCardFolder)
{
    const QString uidFolder = insertCard();
    const Environment environment = env()->currentEnv();
    awaitTask(invoices().storeSignedInvoice(sampleInvoice("KVTS0001-KVTS0001-1"), "one", environment));
    awaitTask(invoices().storeSignedInvoice(sampleInvoice("KVTS0001-KVTS0001-2"), "two", environment));
    const QString outbox = uidFolder + u"/outbox/"_s;
    const auto inode = [](const QString &path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const ino_t first = inode(outbox + u"KVTS0001-KVTS0001-1.json"_s);
    const ino_t second = inode(outbox + u"KVTS0001-KVTS0001-2.json"_s);
    // The card is gone by the time the verdict comes: the folder the package was read from takes it.
    env()->reset();
    DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-1", DataType::trash);
    DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-2", DataType::bad);
    // The same file, not a copy: nothing a crash could leave in two places.
    EXPECT_EQ(inode(uidFolder + u"/trash/KVTS0001-KVTS0001-1.json"_s), first);
    EXPECT_EQ(inode(uidFolder + u"/bad/KVTS0001-KVTS0001-2.json"_s), second);
    EXPECT_TRUE(QDir(outbox).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // A package that is no longer in "outbox" is filed nowhere, and recorded nowhere.
    EXPECT_THROW(DeliveredLedger::filePackage(uidFolder, "KVTS0001-KVTS0001-1", DataType::trash), GeneralException);
    EXPECT_EQ(DeliveredLedger::readDeliveredInvoices(uidFolder).size(), 2u);
}
