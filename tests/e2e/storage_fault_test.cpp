// The real korvena program against the virtual card with a card folder that cannot take files: a
// small tmpfs filled up, folders made read-only, a file name taken by a folder after signing. An
// invoice answered 200 is on disk after a restart; a refusal is coded and comes before the card
// signs; signing resumes by itself when the disk takes files again. Runs as root in a mount
// namespace of its own, so nothing of this is seen outside the test.
#include "readme_codes.h"
#include "virtual_card_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

const QByteArray refusedBody = R"({"message":"Device is not configured","modelState":[{"property":"","errors":["2400"]}]})";

std::string lastError()
{
    return std::strerror(errno);
}

std::int64_t freeBytes(const QString &folder)
{
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

// The counter at the end of "UID-UID-N".
long counterOf(const std::string &invoiceNumber)
{
    return std::stol(invoiceNumber.substr(invoiceNumber.rfind('-') + 1));
}

class StorageFaultTest : public VirtualCardSuite
{
protected:
    static void SetUpTestSuite()
    {
        // The mounts of this program stay in it: a mount namespace of its own, nothing shared back.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failure = "no mount namespace (the test needs root): " + lastError();
            return;
        }
        VirtualCardSuite::SetUpTestSuite();
    }

    void SetUp() override
    {
        if (!failure.empty())
            GTEST_SKIP() << failure;
    }

    void TearDown() override
    {
        if (rig && rig->hasProgram())
            rig->korvena().stop();
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
        mounts.clear();
        if (rig)
            rig->dropProgram();
    }

    // A program in a new home; with a size, its card folder is a tmpfs of that size holding what
    // the seed put there. Returns the card folder.
    QString startProgram(const QString &tmpfsSize = {})
    {
        rig->newProgram();
        const QString folder = rig->seedCardHome();
        EXPECT_FALSE(folder.isEmpty()) << rig->logTail();
        if (!tmpfsSize.isEmpty()) {
            const QString aside = rig->korvena().home() + u"/seeded"_s;
            EXPECT_TRUE(QFile::rename(folder, aside));
            EXPECT_TRUE(QDir().mkpath(folder));
            mount("tmpfs", folder, "tmpfs", 0, u"size="_s + tmpfsSize);
            for (const QString &name : QDir(aside).entryList(QDir::Files))
                EXPECT_TRUE(QFile::copy(aside + u"/"_s + name, folder + u"/"_s + name));
        }
        restart();
        return folder;
    }

    static void restart()
    {
        rig->korvena().stop();
        EXPECT_TRUE(rig->startProgram()) << rig->logTail();
        (void)rig->waitForStatus();
    }

    void mount(const char *source, const QString &target, const char *type, unsigned long flags, const QString &data = {})
    {
        const QByteArray path = QFile::encodeName(target);
        const QByteArray options = data.toUtf8();
        ASSERT_EQ(::mount(source, path.constData(), type, flags, data.isEmpty() ? nullptr : options.constData()), 0)
            << target.toStdString() << ": " << lastError();
        mounts.push_back(target);
    }

    // A read-only bind of the folder over itself, even for root.
    void makeReadOnly(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        mount(path.constData(), folder, nullptr, MS_BIND);
        ASSERT_EQ(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << lastError();
    }

    void makeWritable(const QString &folder)
    {
        ASSERT_EQ(::umount2(QFile::encodeName(folder).constData(), 0), 0) << lastError();
        mounts.removeAll(folder);
    }

    // Fills the file system of the folder until about that many bytes are left.
    static void fillUntil(const QString &folder, std::int64_t left)
    {
        const QString filler = folder + u"/filler"_s;
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0) << lastError();
        const std::int64_t available = freeBytes(folder);
        if (available > left) {
            ASSERT_EQ(::posix_fallocate(fd, ::lseek(fd, 0, SEEK_END), available - left), 0);
        }
        ::close(fd);
        ASSERT_LE(freeBytes(folder), left + 4096);
    }

    HttpReply postInvoice(const QByteArray &requestId)
    {
        const HttpReply reply = rig->postSale(requestId);
        if (reply.status == 200)
            answered.push_back({requestId, parsed(reply.body).value("invoiceNumber", "")});
        return reply;
    }

    // A sale answered 200: its invoice number.
    std::string sign(const QByteArray &requestId)
    {
        const HttpReply reply = postInvoice(requestId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        return parsed(reply.body).value("invoiceNumber", "");
    }

    void expectRefused(const QByteArray &requestId)
    {
        const HttpReply reply = postInvoice(requestId);
        EXPECT_EQ(reply.status, 503) << requestId.toStdString() << rig->logTail();
        EXPECT_EQ(reply.body, refusedBody);
        EXPECT_EQ(differsFromReadme(reply, "full disk"), "");
    }

    static void enterPin() { EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail(); }

    // After a restart every invoice answered 200 is in "response" and its package in "outbox".
    void expectEveryAnsweredInvoiceOnDisk(const QString &cardFolder)
    {
        restart();
        for (const auto &[requestId, number] : answered) {
            SCOPED_TRACE(requestId.toStdString());
            QFile stored(cardFolder + u"/response/"_s + QString::fromLatin1(requestId) + u".json"_s);
            ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
            EXPECT_EQ(parsed(stored.readAll())["result"].value("invoiceNumber", ""), number);
            EXPECT_TRUE(QFileInfo(cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s).isFile());
        }
    }

    std::vector<Json> storageRefusals() const
    {
        std::vector<Json> found;
        for (const Json &entry : errorLogEntries(rig->korvena().home(), "FISCALIZATION_ERROR"))
            if (entry.value("errorCode", Json()) == "STORAGE_NOT_AVAILABLE")
                found.push_back(entry);
        return found;
    }

    QStringList mounts;
    std::vector<std::pair<QByteArray, std::string>> answered;
};

TEST_F(StorageFaultTest, AFullDiskRefusesBeforeTheCardSignsAndSigningResumesWhenRoomIsBack)
{
    const QString cardFolder = startProgram(u"6m"_s);
    enterPin();
    long counter = counterOf(sign("room-0"));

    struct Case { std::int64_t left; };
    int attempt = 0;
    for (const Case c : {Case{0}, Case{4 * 1024}, Case{40 * 1024}}) {
        SCOPED_TRACE(c.left);
        fillUntil(cardFolder, c.left);
        const std::size_t refusalsBefore = storageRefusals().size();
        expectRefused("full-" + QByteArray::number(++attempt));
        expectRefused("full-" + QByteArray::number(++attempt));
        EXPECT_EQ(storageRefusals().size(), refusalsBefore + 2) << rig->logTail();

        // Room again: the next sale is signed with the next counter, nothing was counted meanwhile.
        ASSERT_TRUE(QFile::remove(cardFolder + u"/filler"_s));
        const std::string number = sign("room-" + QByteArray::number(attempt));
        EXPECT_EQ(counterOf(number), ++counter) << number;
    }
    for (const char *id : {"full-1", "full-4"})
        EXPECT_FALSE(QFileInfo::exists(cardFolder + u"/response/"_s + QString::fromLatin1(id) + u".json"_s));
    expectEveryAnsweredInvoiceOnDisk(cardFolder);
}

TEST_F(StorageFaultTest, AReadOnlyFolderRefusesBeforeTheCardSignsUntilItCanBeWrittenAgain)
{
    const QString cardFolder = startProgram();
    enterPin();
    long counter = counterOf(sign("rw-0"));
    int attempt = 0;
    for (const QString &folder : {cardFolder + u"/response"_s, cardFolder + u"/outbox"_s, cardFolder}) {
        SCOPED_TRACE(folder.toStdString());
        makeReadOnly(folder);
        expectRefused("ro-" + QByteArray::number(++attempt));
        makeWritable(folder);
        EXPECT_EQ(counterOf(sign("rw-" + QByteArray::number(attempt))), ++counter);
    }
    EXPECT_EQ(storageRefusals().size(), 3u);
    EXPECT_EQ(storageRefusals().front().value("level", ""), "critical");
    expectEveryAnsweredInvoiceOnDisk(cardFolder);
}

TEST_F(StorageFaultTest, AWriteThatFailsAfterSigningIsKeptAndNothingIsSignedUntilItIsStored)
{
    const QString cardFolder = startProgram();
    enterPin();
    long counter = counterOf(sign("late-0"));
    const std::string uid = answered.front().second.substr(0, answered.front().second.find('-'));

    // The name the next invoice or package takes is held by a folder: the rename fails after signing.
    struct Case { bool package; };
    int attempt = 0;
    for (const Case c : {Case{false}, Case{true}}) {
        ++attempt;
        const QString number = QString::fromStdString(uid + "-" + uid + "-" + std::to_string(counter + 1));
        const QString blocked = cardFolder + (c.package ? u"/outbox/"_s + number : u"/response/late-1"_s) + u".json"_s;
        SCOPED_TRACE(blocked.toStdString());
        ASSERT_TRUE(QDir().mkpath(blocked));
        const QByteArray id = "late-" + QByteArray::number(attempt * 2 - 1);
        const HttpReply signedReply = postInvoice(id);
        // The card has signed and counted it: the till gets the signed result.
        ASSERT_EQ(signedReply.status, 200) << signedReply.body.toStdString() << rig->logTail();
        EXPECT_EQ(counterOf(parsed(signedReply.body).value("invoiceNumber", "")), ++counter);
        EXPECT_FALSE(parsed(signedReply.body).value("signature", "").empty());

        expectRefused("late-refused-" + QByteArray::number(attempt));
        expectRefused("late-refused-" + QByteArray::number(attempt));

        // The folder goes: the kept invoice is written by itself, and signing goes on.
        ASSERT_TRUE(QDir(blocked).removeRecursively());
        ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(blocked).isFile(); }, cardTimeout)) << rig->logTail();
        EXPECT_EQ(counterOf(sign("late-" + QByteArray::number(attempt * 2))), ++counter);
    }
    EXPECT_EQ(errorLogEntries(rig->korvena().home(), "AUDIT_ERROR").size(), 2u);
    expectEveryAnsweredInvoiceOnDisk(cardFolder);
}

TEST_F(StorageFaultTest, AKeptInvoiceOutlivesTheProgramsEndAndIsStoredAtTheNextStart)
{
    struct Case { int signal; const char *name; };
    for (const Case c : {Case{SIGTERM, "SIGTERM"}, Case{SIGKILL, "SIGKILL"}}) {
        SCOPED_TRACE(c.name);
        const QString cardFolder = startProgram();
        enterPin();
        const QByteArray id = QByteArray("kept-") + c.name;
        const QString blocked = cardFolder + u"/response/"_s + QString::fromLatin1(id) + u".json"_s;
        ASSERT_TRUE(QDir().mkpath(blocked));
        const HttpReply reply = postInvoice(id);
        ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        const std::string number = parsed(reply.body).value("invoiceNumber", "");

        // The program ends while the invoice waits for its name; the disk takes it only afterwards.
        const auto pid = static_cast<pid_t>(rig->korvena().processId());
        ASSERT_GT(pid, 0) << rig->logTail();
        ASSERT_EQ(::kill(pid, c.signal), 0);
        EXPECT_TRUE(pollUntil([] { return !rig->korvena().isRunning(); }, std::chrono::seconds(30))) << rig->logTail();
        rig->korvena().stop();
        ASSERT_TRUE(QDir(blocked).removeRecursively());
        ASSERT_TRUE(rig->startProgram()) << rig->logTail();

        ASSERT_TRUE(pollUntil([&] { return QFileInfo(blocked).isFile(); })) << rig->logTail();
        QFile stored(blocked);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // Stored as it was answered.
        EXPECT_EQ(parsed(stored.readAll())["result"], parsed(reply.body));
        EXPECT_TRUE(QFileInfo(cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s).isFile());
        EXPECT_EQ(filesIn(cardFolder + u"/outbox"_s).size(), filesIn(cardFolder + u"/response"_s).size());
    }
}

TEST_F(StorageFaultTest, ASigningJournalThatCannotBeWrittenRefusesBeforeTheCardSigns)
{
    const QString cardFolder = startProgram();
    // A folder where the journal's file belongs.
    const QString journal = cardFolder + u"/signings.journal"_s;
    ASSERT_TRUE(QDir().mkpath(journal));
    enterPin();
    rig->card().clearLog();
    expectRefused("no-journal-1");
    for (const auto &entry : rig->card().log())
        EXPECT_FALSE(entry.command.size() > 1 && entry.command[1] == 0x13) << "the card was asked to sign";
    EXPECT_EQ(storageRefusals().size(), 1u);

    ASSERT_TRUE(QDir(journal).removeRecursively());
    sign("journal-1");
    EXPECT_TRUE(QFileInfo(journal).isFile());
    expectEveryAnsweredInvoiceOnDisk(cardFolder);
}

} // namespace
} // namespace korvena::test
