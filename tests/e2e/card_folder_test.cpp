// The real korvena program against the virtual card: what the card's certificate and a crash
// leave in the card's folders, and amounts the card cannot hold. Each test starts its own
// program in a home of its own; the isolated pcscd is shared by the group.
#include "virtual_card_fixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <csignal>
#include <ctime>

#include <utime.h>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

// A file that cannot be opened gives empty bytes, the same as a file with nothing in it, so a
// comparison with expected non-empty bytes also fails when the file is missing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. A failed ASSERT returns from this helper only: the test is marked
// failed, but the caller goes on to its next line. The file is closed on return, so a program
// started afterwards reads the complete bytes.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Sets access and modification time alike. It has to come after the last write to the file, since
// writing would move the time to the present again.
void setModified(const QString &path, std::time_t when)
{
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0) << path.toStdString();
}

// Entries of the category whose message names the text.
std::size_t entriesNaming(const QString &home, const std::string &category, const std::string &text)
{
    // Counts entries, not occurrences: a message holding the text twice adds one, and an entry
    // without a message adds none.
    std::size_t count = 0;
    for (const Json &entry : errorLogEntries(home, category))
        count += entry.value("message", "").find(text) != std::string::npos ? 1 : 0;
    return count;
}

// The helpers are static and work on the suite's shared rig. A test calls startProgram() first,
// then enterPin(), and only then posts sales; the paths further down depend on the home of the
// program current at the time of the call.
class CardFolderTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        // The program goes first, so that none is running while the card's certificate is put
        // back. The card outlives the test, and a certificate left from the endpoint test would
        // otherwise be met by the next one.
        rig->dropProgram();
        if (rig->harness().isRunning())
            rig->setCardCertificate(ProgramOnVirtualCard::testPki().fiscalCertDer);
    }

    // A program in a new home seeded for the card's certificate; returns the card folder.
    static QString startProgram(const QString &certificate = {})
    {
        // The order matters: the new program brings the home, the card folder is seeded inside it,
        // and only then does the program start and find its configuration.
        rig->newProgram();
        const QString folder = rig->seedCardHome(certificate);
        // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function
        // returning void. A failed start is therefore recorded and the folder still returned.
        EXPECT_FALSE(folder.isEmpty()) << rig->logTail();
        EXPECT_TRUE(rig->startProgram()) << rig->logTail();
        return folder;
    }

    static void enterPin()
    {
        rig->expectStatus();
        // The body is a JSON string, so the quotes belong to the expected text.
        EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    }

    // A refused sale is recorded as a failure but does not end the test; the number returned is
    // then empty unless the reply carries one.
    static std::string signSale(const QByteArray &requestId)
    {
        const HttpReply reply = rig->postSale(requestId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        return parsed(reply.body).value("invoiceNumber", "");
    }

    // The endpoint answers with the stored document, and the invoice itself is its "result"
    // member.
    static Json lastInvoice()
    {
        const HttpReply last = rig->request("GET", u"/api/v3/invoices/last"_s);
        EXPECT_EQ(last.status, 200) << last.body.left(300).toStdString() << rig->logTail();
        return parsed(last.body).value("result", Json());
    }

    // Both paths are worked out from the current home at each call, so they move along when
    // startProgram() makes a new one.
    static QString protectedStore() { return rig->korvena().home() + u"/.local/share/korvena/protected_store.json"_s; }
    static QString serialCopy() { return rig->korvena().home() + u"/.local/share/korvena/device_serial_number.txt"_s; }

    // The device serial number of an invoice signed now.
    static std::string signedSerial(const QByteArray &requestId)
    {
        const HttpReply reply = rig->postSale(requestId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        // The value is the whole "mrc" text, prefix included; the serial number is its last part.
        return parsed(reply.body).value("mrc", "");
    }
};

TEST_F(CardFolderTest, AnEndpointWithASlashOrAPathNamesFolderLevels)
{
    struct Case { std::string endpoint; QString hostFolder; };
    // A trailing slash adds no level and the port stays in the name, so the first case gives
    // "localhost:8443"; the path of the second becomes a level of its own, "localhost/api".
    for (const Case &c : {Case{"https://localhost:8443/", u"localhost:8443"_s}, Case{"https://localhost/api", u"localhost/api"_s}}) {
        SCOPED_TRACE(c.endpoint);
        testpki::Options options;
        options.apiEndpoint = c.endpoint;
        const std::filesystem::path der = rig->harness().dir() / "endpoint-fiscal.der";
        ProgramOnVirtualCard::makeFiscalCertificate(der, options);
        // The card gets the certificate before the program starts, and the home is seeded from the
        // same file, so the seeded folder and the one the program derives from the card must
        // agree.
        rig->setCardCertificate(der);

        const QString cardFolder = startProgram(QString::fromStdString(der.string()));
        EXPECT_TRUE(cardFolder.endsWith(u"/KRVN/"_s + c.hostFolder + u"/KVTS0001"_s)) << cardFolder.toStdString();
        const Json status = rig->expectStatus();
        // Only the folder name is trimmed: the status still reports the endpoint as the
        // certificate has it, slash included.
        EXPECT_EQ(status.value("taxCoreApi", ""), c.endpoint);
        enterPin();
        const HttpReply invoice = rig->postSale("slash-1");
        EXPECT_EQ(invoice.status, 200) << invoice.body.toStdString() << rig->logTail();
        EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(cardFolder + u"/response/slash-1.json"_s); },
                                       cardTimeout));
        // Stopped here because the next round overwrites the certificate file and changes the
        // card's certificate.
        rig->korvena().stop();
    }
}

TEST_F(CardFolderTest, AnAmountTheCardCannotHoldIsRefusedBeforeAnyCardExchange)
{
    startProgram();
    enterPin();
    // Cleared after the PIN, whose entry itself talks to the card, so that what the log holds
    // below comes after this point.
    rig->card().clearLog();
    // The number is valid JSON, so the request gets past parsing and is refused for its size. The
    // replacement works on a copy and leaves the shared saleBody as it is.
    const HttpReply reply = rig->postInvoice(QByteArray(saleBody).replace(R"("totalAmount":110.02)", R"("totalAmount":-1e300)"),
                                             {{"RequestId", "huge-1"}});
    EXPECT_EQ(reply.status, 422) << reply.body.toStdString();
    EXPECT_EQ(reply.body, R"({"message":"Item total amount is beyond what the card can sign","modelState":[{"property":"items[0].totalAmount","errors":["2804"]}]})");
    EXPECT_TRUE(rig->card().log().empty()) << "the card was asked";
    EXPECT_TRUE(rig->korvena().isRunning());
}

TEST_F(CardFolderTest, AKillBetweenTheTwoWritesIsMendedAtTheNextStart)
{
    const QString cardFolder = startProgram();
    enterPin();
    const HttpReply reply = rig->postSale("crash-1");
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
    const std::string number = parsed(reply.body).value("invoiceNumber", "");
    const QString response = cardFolder + u"/response/crash-1.json"_s;
    const QString package = cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
    // Both files are waited for, because the kill below has to find a finished invoice and a
    // finished package to turn into the interrupted state.
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(response) && QFile::exists(package); }, cardTimeout));

    // Killed after the invoice landed and before its package did: the package is only a
    // temporary file that is never renamed.
    ASSERT_EQ(::kill(static_cast<pid_t>(rig->korvena().processId()), SIGKILL), 0);
    rig->korvena().stop();
    // The name imitates a half-done write: a leading dot, the package's own name, then a
    // random-looking suffix. For number N it is ".N.json.k1Ll3d".
    const QString temporary = cardFolder + u"/outbox/."_s + QString::fromStdString(number) + u".json.k1Ll3d"_s;
    ASSERT_TRUE(QFile::rename(package, temporary));

    // The rig's startProgram() keeps the home and its files. The fixture's function of the same
    // name would make a new home and lose the state prepared above.
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(package) && !QFile::exists(temporary); }, cardTimeout))
        << rig->logTail();
    QFile rebuilt(package);
    ASSERT_TRUE(rebuilt.open(QIODevice::ReadOnly));
    const Json json = parsed(rebuilt.readAll());
    EXPECT_EQ(json.value("invoiceNumber", ""), number);
    EXPECT_FALSE(json.value("payload", "").empty());
    // Hidden files are listed too, so a leftover dot file would make the count 2.
    EXPECT_EQ(QDir(cardFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The stored invoice still answers as the last.
    rig->expectStatus();
    const HttpReply last = rig->request("GET", u"/api/v3/invoices/last"_s);
    EXPECT_EQ(parsed(last.body).value("result", Json()).value("invoiceNumber", ""), number);
}

TEST_F(CardFolderTest, TheLastInvoiceIsTheHighestCounterThatReadsWholeWhateverTheFileTimes)
{
    const QString cardFolder = startProgram();
    enterPin();
    const std::string first = signSale("first-1");
    const std::string second = signSale("second-2");
    const QString response = cardFolder + u"/response/"_s;
    ASSERT_TRUE(processEventsUntil(
        [&] { return QFile::exists(response + u"first-1.json"_s) && QFile::exists(response + u"second-2.json"_s); },
        cardTimeout));
    rig->korvena().stop();

    // The clock was set back before the second invoice: it looks older than the first. Then
    // files a power cut or a careless hand leaves, newer than both.
    const std::time_t now = std::time(nullptr);
    // 86'400 seconds are one day: the first invoice now looks one day old and the second two, so a
    // choice by file time would pick the first.
    setModified(response + u"first-1.json"_s, now - 86'400);
    setModified(response + u"second-2.json"_s, now - 2 * 86'400);
    const QByteArray whole = readAll(response + u"second-2.json"_s);
    QByteArray binary(4096, '\0');
    for (char &c : binary)
        c = char(QRandomGenerator::global()->generate());
    // 30 << 20 is 31,457,280, so the file is well-formed JSON of about 30 MiB whose "result" is a
    // string instead of an invoice.
    const QByteArray huge = R"({"request":{},"result":")" + QByteArray(30 << 20, 'a') + R"("})";
    // Different kinds of damage: no content, JSON cut in the middle, random bytes, valid JSON of
    // the wrong shape, and sheer size. The cut file is half of the second invoice, so it may begin
    // like a real one.
    const std::vector<std::pair<QString, QByteArray>> damaged{{u"empty.json"_s, {}},
                                                              {u"cut.json"_s, whole.left(whole.size() / 2)},
                                                              {u"binary.json"_s, binary},
                                                              {u"shape.json"_s, R"({"invoice":[1,2,3]})"},
                                                              {u"huge.json"_s, huge}};
    for (const auto &[name, bytes] : damaged) {
        writeAll(response + name, bytes);
        // One minute old is newer than both invoices, which puts the damaged files first in any
        // order by time.
        setModified(response + name, now - 60);
    }

    const QString home = rig->korvena().home();
    // The second start finds the same files again. The entry written at the first start satisfies
    // the poll at once there, so it is the count of exactly 1 that shows nothing was logged again.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        ASSERT_TRUE(rig->startProgram()) << rig->logTail();
        rig->expectStatus();
        EXPECT_EQ(lastInvoice().value("invoiceNumber", ""), second);
        // Each damaged file is named once in the error log, at its first start only, and stays.
        EXPECT_TRUE(rig->korvena().waitForDiagnostic(u"[recoverCardFolder] removed"_s)) << rig->logTail();
        for (const auto &[name, bytes] : damaged) {
            SCOPED_TRACE(name.toStdString());
            // The name is copied into the lambda by an init-capture, since capturing a structured
            // binding directly is not accepted by every compiler.
            EXPECT_TRUE(pollUntil([&, name = name] { return entriesNaming(home, "STORAGE_ERROR", name.toStdString()) > 0; }));
            EXPECT_EQ(entriesNaming(home, "STORAGE_ERROR", name.toStdString()), 1u);
            EXPECT_EQ(readAll(response + name), bytes);
        }
        rig->korvena().stop();
    }

    // The answer follows the counter as new invoices come.
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    enterPin();
    const std::string third = signSale("third-3");
    // The damaged files are still in the folder, so the new highest counter has to win over them
    // as well.
    EXPECT_EQ(lastInvoice().value("invoiceNumber", ""), third);
    EXPECT_NE(third, first);
}

TEST_F(CardFolderTest, AConfigurationFileCutShortIsARefusalThatNamesIt)
{
    struct Case { const char *ending; const char *named; };
    // The second member is the wording expected both in the reply's message and in the error log,
    // with the file name in it.
    for (const Case &c : {Case{".rates.json", "tax rates (KVTS0001.rates.json)"},
                          Case{".env.json", "environment parameters (KVTS0001.env.json)"}}) {
        SCOPED_TRACE(c.ending);
        // Each round gets a new home, so only one configuration file is damaged at a time and the
        // log counts start from zero.
        const QString cardFolder = startProgram();
        rig->korvena().stop();
        const QString file = cardFolder + u"/KVTS0001"_s + QString::fromLatin1(c.ending);
        const QByteArray whole = readAll(file);
        // Half of a JSON object has no closing brace and cannot be parsed, though the file exists
        // and is not empty.
        writeAll(file, whole.left(whole.size() / 2));
        ASSERT_TRUE(rig->startProgram()) << rig->logTail();
        enterPin();

        const HttpReply reply = rig->postSale("cut-1");
        EXPECT_EQ(reply.status, 422) << reply.body.toStdString();
        const Json body = parsed(reply.body);
        EXPECT_NE(body.value("message", "").find(std::string("Device not configured: the ") + c.named), std::string::npos)
            << reply.body.toStdString();
        // The property is empty because the refusal concerns the device's configuration and not a
        // field of the invoice.
        EXPECT_EQ(writeJson(body.value("modelState", Json())), R"([{"property":"","errors":["2400"]}])");
        EXPECT_TRUE(pollUntil([&] { return entriesNaming(rig->korvena().home(), "INITIALIZATION_ERROR", c.named) > 0; }))
            << rig->logTail();
        // Said once, not at every refused invoice.
        EXPECT_EQ(rig->postSale("cut-2").status, 422);
        EXPECT_EQ(entriesNaming(rig->korvena().home(), "INITIALIZATION_ERROR", c.named), 1u);
        rig->korvena().stop();
    }
}

// Three losses in turn: the store damaged with the copy present, the store gone with the copy
// present, and the store damaged with the copy gone. The first two must keep the serial, the last
// must replace it.
TEST_F(CardFolderTest, TheDeviceSerialNumberOutlivesADamagedProtectedStore)
{
    startProgram();
    enterPin();
    const std::string serial = signedSerial("serial-1");
    // The prefix "01-0001-" has 8 characters and the serial 13, so the whole value has 21.
    ASSERT_EQ(serial.size(), std::string("01-0001-").size() + 13) << serial;
    // Stopped before the store is overwritten, so that a running program cannot write over the
    // garbage.
    rig->korvena().stop();

    const QByteArray garbage = "\x13\x37 not the store at all {";
    writeAll(protectedStore(), garbage);
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    enterPin();
    EXPECT_EQ(signedSerial("serial-2"), serial);
    // Set aside and kept; a new store is written and reads again.
    const QStringList aside =
        QDir(QFileInfo(protectedStore()).absolutePath()).entryList({u"protected_store.json.damaged-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << rig->logTail();
    EXPECT_EQ(readAll(QFileInfo(protectedStore()).absolutePath() + u"/"_s + aside.first()), garbage);
    // The garbage does not parse as an object, so this holds only once a new store has been
    // written at the same path.
    EXPECT_TRUE(parsed(readAll(protectedStore())).is_object());
    EXPECT_TRUE(pollUntil([] { return entriesNaming(rig->korvena().home(), "STORAGE_ERROR", "protected_store.json") == 1; }))
        << rig->logTail();
    rig->korvena().stop();

    // A copy alone carries it too.
    ASSERT_TRUE(QFile::remove(protectedStore()));
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    enterPin();
    EXPECT_EQ(signedSerial("serial-3"), serial);
    rig->korvena().stop();

    // With no copy left a new serial is made, once, and the operator told.
    writeAll(protectedStore(), garbage);
    // With the store unreadable and the copy removed, neither place can give the old serial back.
    ASSERT_TRUE(QFile::remove(serialCopy()));
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    enterPin();
    // substr(8) below drops the prefix "01-0001-" and leaves the 13 characters of the serial,
    // which the log entry has to name.
    const std::string made = signedSerial("serial-4");
    EXPECT_NE(made, serial);
    EXPECT_TRUE(pollUntil([&] {
        return entriesNaming(rig->korvena().home(), "INITIALIZATION_ERROR", "a new one was made (" + made.substr(8)) == 1;
    })) << rig->logTail();
    rig->korvena().stop();
    // One more start, with nothing damaged, shows that the new serial was saved and is not made
    // afresh each time.
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    enterPin();
    EXPECT_EQ(signedSerial("serial-5"), made);
}

} // namespace
} // namespace korvena::test
