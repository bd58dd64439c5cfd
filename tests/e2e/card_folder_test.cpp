// The real korvena program against the virtual card: what the card's certificate and a crash
// leave in the card's folders, and amounts the card cannot hold. Each test starts its own
// program in a home of its own; the isolated pcscd is shared by the group.
#include "support/await_task.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "test_pki.h"
#include "program_requests.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

#include <csignal>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {


class CardFolderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        harness = std::make_unique<korvena::testing::PcscHarness>();
        try {
            harness->startWithRetries();
        } catch (const std::exception &e) {
            failure = e.what();
            return;
        }
        time = std::make_unique<SntpResponder>();
    }

    static void TearDownTestSuite()
    {
        time.reset();
        harness.reset();
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    void TearDown() override
    {
        if (korvena)
            korvena->stop();
        korvena.reset();
        if (harness && harness->isRunning())
            harness->card().set("fiscalCertificate", testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir()).fiscalCertDer.string());
    }

    // A program in a new home seeded for the card's certificate; returns the card folder.
    QString startProgram(const QString &certificate = {})
    {
        korvena = std::make_unique<KorvenaProgram>();
        korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness->socketPath().string()));
        korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, time->server());
        const QString folder = korvena->seedCardHome(certificate);
        EXPECT_FALSE(folder.isEmpty()) << logTail();
        EXPECT_TRUE(korvena->start() && korvena->waitUntilAnswering()) << logTail();
        return QDir::cleanPath(folder);
    }

    std::string logTail() const
    {
        if (!korvena)
            return {};
        const QStringList lines = korvena->diagnostics().split(u'\n');
        return "\n--- korvena ---\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 30)).join(u'\n').toStdString();
    }

    HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                      const Headers &headers = {}) const
    {
        return httpRequest(korvena->port(), method, path, body, headers);
    }

    HttpReply postInvoice(const QByteArray &body, const QByteArray &requestId) const
    {
        return request("POST", u"/api/v3/invoices"_s, body,
                       {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}, {"RequestId", requestId}});
    }

    // The card is read a moment after the start: status answers 200 once its environment is built.
    Json waitForStatus() const
    {
        HttpReply reply;
        processEventsUntil(
            [&] {
                reply = request("GET", u"/api/v3/status"_s);
                if (reply.status == 200)
                    return true;
                processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
                return false;
            },
            cardTimeout);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
        return parsed(reply.body);
    }

    void enterPin() const
    {
        waitForStatus();
        const HttpReply pin = request("POST", u"/api/v3/pin"_s, R"({"pin":"1234"})");
        EXPECT_EQ(pin.body, R"("0100")") << logTail();
    }

    static inline std::unique_ptr<korvena::testing::PcscHarness> harness;
    static inline std::unique_ptr<SntpResponder> time;
    static inline std::string failure;
    std::unique_ptr<KorvenaProgram> korvena;
};

TEST_F(CardFolderTest, AnEndpointWithASlashOrAPathNamesFolderLevels)
{
    const auto paths = testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir());
    struct Case { std::string endpoint; QString hostFolder; };
    for (const Case &c : {Case{"https://localhost:8443/", u"localhost:8443"_s}, Case{"https://localhost/api", u"localhost/api"_s}}) {
        SCOPED_TRACE(c.endpoint);
        testpki::Options options;
        options.apiEndpoint = c.endpoint;
        const std::filesystem::path der = harness->dir() / "endpoint-fiscal.der";
        testpki::makeFiscalCertificate(paths.dir, paths.fiscalKey, der, options);
        harness->card().set("fiscalCertificate", der.string());

        const QString cardFolder = startProgram(QString::fromStdString(der.string()));
        EXPECT_TRUE(cardFolder.endsWith(u"/KRVN/"_s + c.hostFolder + u"/KVTS0001"_s)) << cardFolder.toStdString();
        const Json status = waitForStatus();
        EXPECT_EQ(status.value("taxCoreApi", ""), c.endpoint);
        enterPin();
        const HttpReply invoice = postInvoice(saleBody, "slash-1");
        EXPECT_EQ(invoice.status, 200) << invoice.body.toStdString() << logTail();
        EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(cardFolder + u"/response/slash-1.json"_s); },
                                       cardTimeout));
        korvena->stop();
    }
}

TEST_F(CardFolderTest, AnAmountTheCardCannotHoldIsRefusedBeforeAnyCardExchange)
{
    startProgram();
    enterPin();
    harness->card().clearLog();
    const HttpReply reply = postInvoice(QByteArray(saleBody).replace(R"("totalAmount":110.02)", R"("totalAmount":-1e300)"), "huge-1");
    EXPECT_EQ(reply.status, 422) << reply.body.toStdString();
    EXPECT_EQ(reply.body, R"({"message":"Item total amount is beyond what the card can sign","modelState":[{"property":"items[0].totalAmount","errors":["2804"]}]})");
    EXPECT_TRUE(harness->card().log().empty()) << "the card was asked";
    EXPECT_TRUE(korvena->isRunning());
}

TEST_F(CardFolderTest, AKillBetweenTheTwoWritesIsMendedAtTheNextStart)
{
    const QString cardFolder = startProgram();
    enterPin();
    const HttpReply reply = postInvoice(saleBody, "crash-1");
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
    const std::string number = parsed(reply.body).value("invoiceNumber", "");
    const QString response = cardFolder + u"/response/crash-1.json"_s;
    const QString package = cardFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(response) && QFile::exists(package); }, cardTimeout));

    // Killed after the invoice landed and before its package did: the package is only a
    // temporary file that is never renamed.
    ASSERT_EQ(::kill(static_cast<pid_t>(korvena->processId()), SIGKILL), 0);
    korvena->stop();
    const QString temporary = cardFolder + u"/outbox/."_s + QString::fromStdString(number) + u".json.k1Ll3d"_s;
    ASSERT_TRUE(QFile::rename(package, temporary));

    ASSERT_TRUE(korvena->start() && korvena->waitUntilAnswering()) << logTail();
    EXPECT_TRUE(processEventsUntil([&] { return QFile::exists(package) && !QFile::exists(temporary); }, cardTimeout))
        << logTail();
    QFile rebuilt(package);
    ASSERT_TRUE(rebuilt.open(QIODevice::ReadOnly));
    const Json json = parsed(rebuilt.readAll());
    EXPECT_EQ(json.value("invoiceNumber", ""), number);
    EXPECT_FALSE(json.value("payload", "").empty());
    EXPECT_EQ(QDir(cardFolder + u"/outbox"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The stored invoice still answers as the last.
    waitForStatus();
    const HttpReply last = request("GET", u"/api/v3/invoices/last"_s);
    EXPECT_EQ(parsed(last.body).value("result", Json()).value("invoiceNumber", ""), number);
}

} // namespace
} // namespace korvena::test
