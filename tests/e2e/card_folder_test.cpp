// The real korvena program against the virtual card: what the card's certificate and a crash
// leave in the card's folders, and amounts the card cannot hold. Each test starts its own
// program in a home of its own; the isolated pcscd is shared by the group.
#include "virtual_card_fixture.h"

#include <QDir>
#include <QFile>

#include <csignal>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

class CardFolderTest : public VirtualCardSuite
{
protected:
    void TearDown() override
    {
        rig->dropProgram();
        if (rig->harness().isRunning())
            rig->setCardCertificate(ProgramOnVirtualCard::testPki().fiscalCertDer);
    }

    // A program in a new home seeded for the card's certificate; returns the card folder.
    static QString startProgram(const QString &certificate = {})
    {
        rig->newProgram();
        const QString folder = rig->seedCardHome(certificate);
        EXPECT_FALSE(folder.isEmpty()) << rig->logTail();
        EXPECT_TRUE(rig->startProgram()) << rig->logTail();
        return folder;
    }

    static void enterPin()
    {
        rig->expectStatus();
        EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    }
};

TEST_F(CardFolderTest, AnEndpointWithASlashOrAPathNamesFolderLevels)
{
    struct Case { std::string endpoint; QString hostFolder; };
    for (const Case &c : {Case{"https://localhost:8443/", u"localhost:8443"_s}, Case{"https://localhost/api", u"localhost/api"_s}}) {
        SCOPED_TRACE(c.endpoint);
        testpki::Options options;
        options.apiEndpoint = c.endpoint;
        const std::filesystem::path der = rig->harness().dir() / "endpoint-fiscal.der";
        ProgramOnVirtualCard::makeFiscalCertificate(der, options);
        rig->setCardCertificate(der);

        const QString cardFolder = startProgram(QString::fromStdString(der.string()));
        EXPECT_TRUE(cardFolder.endsWith(u"/KRVN/"_s + c.hostFolder + u"/KVTS0001"_s)) << cardFolder.toStdString();
        const Json status = rig->expectStatus();
        EXPECT_EQ(status.value("taxCoreApi", ""), c.endpoint);
        enterPin();
        const HttpReply invoice = rig->postSale("slash-1");
        EXPECT_EQ(invoice.status, 200) << invoice.body.toStdString() << rig->logTail();
        EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(cardFolder + u"/response/slash-1.json"_s); },
                                       cardTimeout));
        rig->korvena().stop();
    }
}

TEST_F(CardFolderTest, AnAmountTheCardCannotHoldIsRefusedBeforeAnyCardExchange)
{
    startProgram();
    enterPin();
    rig->card().clearLog();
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
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(response) && QFile::exists(package); }, cardTimeout));

    // Killed after the invoice landed and before its package did: the package is only a
    // temporary file that is never renamed.
    ASSERT_EQ(::kill(static_cast<pid_t>(rig->korvena().processId()), SIGKILL), 0);
    rig->korvena().stop();
    const QString temporary = cardFolder + u"/outbox/."_s + QString::fromStdString(number) + u".json.k1Ll3d"_s;
    ASSERT_TRUE(QFile::rename(package, temporary));

    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(package) && !QFile::exists(temporary); }, cardTimeout))
        << rig->logTail();
    QFile rebuilt(package);
    ASSERT_TRUE(rebuilt.open(QIODevice::ReadOnly));
    const Json json = parsed(rebuilt.readAll());
    EXPECT_EQ(json.value("invoiceNumber", ""), number);
    EXPECT_FALSE(json.value("payload", "").empty());
    EXPECT_EQ(QDir(cardFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The stored invoice still answers as the last.
    rig->expectStatus();
    const HttpReply last = rig->request("GET", u"/api/v3/invoices/last"_s);
    EXPECT_EQ(parsed(last.body).value("result", Json()).value("invoiceNumber", ""), number);
}

} // namespace
} // namespace korvena::test
