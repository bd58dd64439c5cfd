// The real korvena program online: an isolated pcscd with the virtual card, the back-end test
// server on loopback at the card certificate's endpoint, and an Ethernet link of a veth pair in
// the test process's own network namespace (which the tests take down and up to show the network
// coming back). One program start for the group; the tests run in order and build on each other.
#include "support/await_task.h"
#include "support/backend_server.h"
#include "support/http_client.h"
#include "support/korvena_program.h"
#include "support/pcsc_harness.h"
#include "support/sntp_peers.h"
#include "card_seed.h"
#include "test_pki.h"
#include "program_requests.h"
#include "utils/json_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

const QString pinPath = u"/api/v3/pin"_s;
bool run(const QStringList &command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}

std::string fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::string isoIn(std::chrono::seconds seconds)
{
    const auto when = std::chrono::system_clock::now() + seconds;
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", std::gmtime(&t));
    return text;
}

class BackendLinkTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The link exists only in this process's namespace (see the test main).
        if (!run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, link + u"p"_s})
            || !run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.0.1/30"_s, u"dev"_s, link})
            || !run({u"ip"_s, u"addr"_s, u"add"_s, u"10.251.0.2/30"_s, u"dev"_s, link + u"p"_s})
            || !run({u"ip"_s, u"link"_s, u"set"_s, link + u"p"_s, u"up"_s}) || !setLink(true)) {
            failure = "no veth pair in a namespace of the test's own";
            return;
        }
        harness = std::make_unique<korvena::testing::PcscHarness>();
        try {
            harness->startWithRetries();
        } catch (const std::exception &e) {
            failure = e.what();
            return;
        }
        backend = std::make_unique<BackendServer>(BackendServer::Options{.port = 8443});
        time = std::make_unique<SntpResponder>();
        korvena = std::make_unique<KorvenaProgram>();
        korvena->setEnvironment(u"PCSCLITE_CSOCK_NAME"_s, QString::fromStdString(harness->socketPath().string()));
        korvena->setEnvironment(u"KORVENA_NTP_SERVERS"_s, time->server());
        korvena->setEnvironment(u"KORVENA_CA_FILE"_s,
                                QString::fromStdString(testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir()).caCert.string()));
        korvena->setEnvironment(u"KORVENA_NET_TIMEOUT_S"_s, u"3"_s);
        cardFolder = korvena->home() + u"/.local/share/korvena/KRVN/localhost:8443/KVTS0001"_s;
        if (!korvena->start() || !korvena->waitUntilAnswering())
            failure = "korvena did not start: " + logTail();
    }

    static void TearDownTestSuite()
    {
        korvena.reset();
        time.reset();
        backend.reset();
        harness.reset();
        run({u"ip"_s, u"link"_s, u"del"_s, link});
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    static bool setLink(bool up)
    {
        return run({u"ip"_s, u"link"_s, u"set"_s, link, up ? u"up"_s : u"down"_s});
    }

    // The network goes and comes back; the program notices within its 2 s poll.
    static void bounceLink()
    {
        setLink(false);
        processEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
        setLink(true);
    }

    static std::string logTail()
    {
        const QStringList lines = korvena->diagnostics().split(u'\n');
        return "\n--- korvena ---\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(u'\n').toStdString();
    }

    static HttpReply request(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        return httpRequest(korvena->port(), method, path, body);
    }

    static HttpReply postInvoice(const QByteArray &requestId)
    {
        return httpRequest(korvena->port(), "POST", u"/api/v3/invoices"_s, saleBody,
                           {{"Content-Type", "application/json"}, {"Accept-Language", "en-US"}, {"RequestId", requestId}});
    }

    static bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = cardTimeout)
    {
        return processEventsUntil(
            [&] {
                if (done())
                    return true;
                processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
                return false;
            },
            timeout);
    }

    static void waitForCard()
    {
        EXPECT_TRUE(waitUntil([] { return request("GET", u"/api/v3/status"_s).status == 200; })) << logTail();
    }

    // Signs one invoice; returns its number.
    static std::string signInvoice(const QByteArray &requestId)
    {
        const HttpReply reply = postInvoice(requestId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
        return parsed(reply.body).value("invoiceNumber", "");
    }

    static QString packageFile(const char *folder, const std::string &number)
    {
        return cardFolder + u"/"_s + QString::fromLatin1(folder) + u"/"_s + QString::fromStdString(number) + u".json"_s;
    }

    static std::vector<Json> errorLog(const std::string &category)
    {
        return errorLogEntries(korvena->home(), category);
    }

    static std::string tokenOf(const Json &request)
    {
        for (const auto &[name, value] : BackendServer::headersOf(request))
            if (name == "TaxCoreAuthenticationToken")
                return value;
        return {};
    }

    static inline const QString link = u"kvb0"_s;
    static inline std::unique_ptr<korvena::testing::PcscHarness> harness;
    static inline std::unique_ptr<BackendServer> backend;
    static inline std::unique_ptr<SntpResponder> time;
    static inline std::unique_ptr<KorvenaProgram> korvena;
    static inline QString cardFolder;
    static inline std::string failure;
};

TEST_F(BackendLinkTest, FirstPinOnlineConfiguresANewCard)
{
    waitForCard();
    backend->setToken("token-first", isoIn(std::chrono::hours(24)));
    Json commands = parseJson(cardseed::sampleStartupCommandsJson());
    // A type-7 payload that does not read, last: reported false, the file stays as written before.
    commands.push_back(BackendServer::command(7, std::string(R"({"organizationName":"half"})")));
    const Json queued = backend->queueStartupCommands(commands);
    ASSERT_EQ(queued.size(), 4u);

    const HttpReply pin = request("POST", pinPath, R"({"pin":"1234"})");
    EXPECT_EQ(pin.body, R"("0100")") << logTail();
    ASSERT_TRUE(backend->waitForRequests("status", 1)) << logTail();

    std::vector<std::string> endpoints;
    for (const Json &r : backend->requests())
        endpoints.push_back(r.value("endpoint", ""));
    const std::vector<std::string> head(endpoints.begin(), endpoints.begin() + std::min<std::size_t>(6, endpoints.size()));
    EXPECT_EQ(head, (std::vector<std::string>{"token", "commands", "command-report", "command-report", "command-report",
                                              "command-report"}));
    const Json token = backend->requestsTo("token").at(0);
    EXPECT_EQ(token["clientCertificate"].value("trusted", false), true);
    const Json fetch = backend->requestsTo("commands").at(0);
    std::vector<std::string> names;
    for (const auto &[name, value] : BackendServer::headersOf(fetch))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Content-Type", "TaxCoreAuthenticationToken", "Connection"}));
    EXPECT_EQ(tokenOf(fetch), "token-first");
    EXPECT_EQ(backend->requestsTo("status").at(0).value("body", ""), "\"true\"");

    std::map<std::string, bool> reported;
    for (const Json &report : backend->reports())
        reported[report.value("commandId", "")] = report.value("success", false);
    for (std::size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ(reported[queued[i].value("commandId", "")], i < 3) << i;
    EXPECT_EQ(parseJson(fileText(cardFolder + u"/KVTS0001.env.json"_s)), parseJson(cardseed::sampleEnvParametersJson()));

    // Configured while running: the first invoice signs without reinsertion.
    const Json status = parsed(request("GET", u"/api/v3/status"_s).body);
    EXPECT_EQ(status.value("isPinRequired", true), false);
    EXPECT_FALSE(signInvoice("first-1").empty());
}

TEST_F(BackendLinkTest, DeliveryFilesEachPackageByTheVerdict)
{
    // The first invoice, verified: its package decrypts to the stored invoice, the proof of
    // audit carries the card's payload, and the package is in "trash".
    ASSERT_TRUE(waitUntil([] { return !filesIn(cardFolder + u"/trash"_s).isEmpty(); })) << logTail();
    const Json audit = backend->audits().at(0);
    EXPECT_EQ(audit.value("status", -1), 4);
    EXPECT_EQ(parseJson(audit.value("invoice", "")), parseJson(fileText(cardFolder + u"/response/first-1.json"_s)));
    ASSERT_TRUE(backend->waitForRequests("audit-proof", 1));
    EXPECT_EQ(parseJson(backend->requestsTo("audit-proof").at(0).value("body", "")),
              parseJson(fileText(cardFolder + u"/KVTS0001.arp"_s)));

    struct Case { const char *name; std::vector<int> verdicts; const char *folder; };
    int n = 0;
    for (const Case &c : std::vector<Case>{{"again later", {1}, "outbox"}, {"refused", {5}, "bad"}}) {
        SCOPED_TRACE(c.name);
        backend->setDefaultVerdict(c.verdicts.front());
        const std::size_t before = backend->audits().size();
        const std::string number = signInvoice("verdict-" + QByteArray::number(++n));
        ASSERT_TRUE(waitUntil([&] { return backend->audits().size() > before; }));
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(packageFile(c.folder, number)); }, std::chrono::seconds(5)));
    }

    backend->setDefaultVerdict(1);
    backend->force("audit", 500, std::string("down"), 1);
    const std::string number = signInvoice("verdict-500");
    ASSERT_TRUE(waitUntil([] { return !errorLog("AUDIT_ERROR").empty(); })) << logTail();
    EXPECT_TRUE(QFile::exists(packageFile("outbox", number)));
    const std::vector<Json> taxCore = errorLog("TAXCORE_ERROR");
    ASSERT_EQ(taxCore.size(), 1u);
    EXPECT_EQ(taxCore[0].value("message", ""),
              "Error submitting audit to TaxCore: Exception: Failed to submit audit: 500, body: down");
    const Json auditError = errorLog("AUDIT_ERROR").at(0);
    EXPECT_EQ(auditError["metadata"].value("invoiceNumber", ""), number);
    EXPECT_EQ(auditError["metadata"].value("requestId", ""), "verdict-500");
    backend->setDefaultVerdict(4);
}

TEST_F(BackendLinkTest, PackagesQueuedWhileTheBackEndIsDownAreDeliveredOnceWhenItIsBack)
{
    backend->force("audit", 503);
    std::set<std::string> numbers;
    for (int i = 1; i <= 3; ++i)
        numbers.insert(signInvoice("down-" + QByteArray::number(i)));
    ASSERT_TRUE(waitUntil([] { return backend->requestsTo("audit").size() >= 1; }));
    backend->clearForces();
    backend->clearLog();
    bounceLink();
    // The whole outbox, including the package left by the earlier "again later", goes out.
    ASSERT_TRUE(waitUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << logTail();
    std::map<std::string, int> delivered;
    for (const Json &r : backend->requestsTo("audit")) {
        const Json body = parsed(QByteArray::fromStdString(r.value("body", "")));
        ++delivered[body.value("invoiceNumber", "")];
    }
    for (const std::string &number : numbers) {
        EXPECT_EQ(delivered[number], 1) << number;
        EXPECT_TRUE(QFile::exists(packageFile("trash", number))) << number;
    }
}

TEST_F(BackendLinkTest, AProofOfAuditTheCardRefusesIsReportedFalse)
{
    // A proof that is no signature of the card's audit, in the next audit reply.
    const Json queued = backend->queueAuditCommands(BackendServer::command(5, std::string(344, 'A')));
    (void)signInvoice("refused-proof");
    const std::string id = queued.at(0).value("commandId", "");
    ASSERT_TRUE(waitUntil([&] {
        for (const Json &report : backend->reports())
            if (report.value("commandId", "") == id)
                return true;
        return false;
    })) << logTail();
    for (const Json &report : backend->reports())
        if (report.value("commandId", "") == id) {
            EXPECT_EQ(report.value("success", true), false);
        }
}

TEST_F(BackendLinkTest, TheTokenIsRenewedInsideItsMarginAndReusedOutsideIt)
{
    // A token that is only 200 s from its end: the next run renews it before sending anything.
    backend->setToken("token-short", isoIn(std::chrono::seconds(200)));
    EXPECT_EQ(request("POST", pinPath, R"({"pin":"1234"})").body, R"("0100")");
    ASSERT_TRUE(backend->waitForRequests("token", 2)) << logTail();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    backend->setToken("token-long", isoIn(std::chrono::hours(24)));
    backend->clearLog();
    backend->setDefaultVerdict(1);
    (void)signInvoice("renewal-1"); // stays in "outbox" for the run below
    bounceLink();
    ASSERT_TRUE(backend->waitForRequests("token", 1)) << logTail();
    ASSERT_TRUE(waitUntil([] {
        for (const Json &r : backend->requestsTo("audit"))
            if (tokenOf(r) == "token-long")
                return true;
        return false;
    })) << logTail();
    // Nothing went out with the new token before it was fetched.
    bool fetched = false;
    for (const Json &r : backend->requests()) {
        fetched = fetched || r.value("endpoint", "") == "token";
        if (!fetched) {
            EXPECT_NE(tokenOf(r), "token-long") << r.value("requestLine", "");
        }
    }

    // Outside the margin it is used as it is.
    backend->clearLog();
    bounceLink();
    ASSERT_TRUE(waitUntil([] { return backend->requestsTo("audit").size() >= 1; })) << logTail();
    EXPECT_TRUE(backend->requestsTo("token").empty());
    backend->setDefaultVerdict(4);
}

TEST_F(BackendLinkTest, ABackEndThatNeverAnswersHoldsNeitherPinNorInvoices)
{
    // The card again, with a back end that is silent: the PIN answers within the time-out (the
    // stored token is still good; the start-up fetch that gets no answer is only recorded).
    harness->card().remove();
    ASSERT_TRUE(waitUntil([] { return request("GET", u"/api/v3/status"_s).status != 200; })) << logTail();
    backend->silence("*");
    harness->card().insert();
    waitForCard();
    const auto started = std::chrono::steady_clock::now();
    const HttpReply pin = request("POST", pinPath, R"({"pin":"1234"})");
    EXPECT_EQ(pin.body, R"("0100")") << logTail();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The device still signs; the package waits.
    const std::string number = signInvoice("silent-1");
    EXPECT_TRUE(QFile::exists(packageFile("outbox", number)));

    backend->clearForces();
    bounceLink();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(packageFile("trash", number)); })) << logTail();
}

TEST_F(BackendLinkTest, ASecondCardGetsItsOwnTokenAndWorksWhileTheBackEndIsAway)
{
    // Another card (UID KVTS0002) from the same CA, in the same reader, its folder seeded as a back
    // end left it; the back end does not answer at its first PIN.
    harness->card().remove();
    ASSERT_TRUE(waitUntil([] { return request("GET", u"/api/v3/status"_s).status != 200; })) << logTail();
    const testpki::Paths paths = testpki::pathsIn(korvena::testing::PcscHarness::testPkiDir());
    const std::filesystem::path certificate = korvena->home().toStdString() + "/fiscal-KVTS0002.der";
    testpki::Options options;
    options.uid = "KVTS0002";
    testpki::makeFiscalCertificate(paths.dir, paths.fiscalKey, certificate, options);
    harness->card().set("fiscalCertificate", writeJson(Json(certificate.string())));
    const QString secondFolder = korvena->home() + u"/.local/share/korvena/KRVN/localhost:8443/KVTS0002"_s;
    QDir().mkpath(secondFolder);
    cardseed::writeEnvParameters(secondFolder, "KVTS0002");
    cardseed::writeTaxRates(secondFolder, "KVTS0002");
    backend->silence("*");
    backend->clearLog();

    harness->card().insert();
    ASSERT_TRUE(waitUntil([] {
        return parsed(request("GET", u"/api/v3/status"_s).body).value("uid", "") == "KVTS0002";
    })) << logTail();

    // No token for this card: the fetch gets no answer, and the device still comes up offline.
    EXPECT_EQ(request("POST", pinPath, R"({"pin":"1234"})").body, R"("2500")") << logTail();
    // The token fetch still running in the background shares the card unserialised, so a signing
    // beside it may meet the card in its other applet (2220); the till then sells again.
    HttpReply reply = postInvoice("second-1");
    for (int attempt = 2; attempt <= 5 && reply.status == 400 && reply.body.contains("2220"); ++attempt)
        reply = postInvoice("second-" + QByteArray::number(attempt));
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << logTail();
    const std::string number = parsed(reply.body).value("invoiceNumber", "");
    const QString outbox = secondFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
    EXPECT_TRUE(QFile::exists(outbox));

    // The back end is back: the card fetches its own token and the package goes out with it.
    backend->clearForces();
    backend->setToken("token-second", isoIn(std::chrono::hours(24)));
    // The plug-in reads the card beside korvena's own exchanges, so a token fetch may meet a busy
    // card; the next return of the network tries again.
    bool delivered = false;
    for (int attempt = 0; attempt < 3 && !delivered; ++attempt) {
        bounceLink();
        delivered = waitUntil([&] { return !QFile::exists(outbox); }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(delivered) << logTail();
    const std::set<std::string> firstCards{"token-first", "token-short", "token-long"};
    ASSERT_FALSE(backend->requestsTo("audit").empty());
    for (const Json &r : backend->requests()) {
        SCOPED_TRACE(r.value("requestLine", ""));
        EXPECT_FALSE(firstCards.contains(tokenOf(r)));
    }
    EXPECT_EQ(tokenOf(backend->requestsTo("audit").back()), "token-second");
}

} // namespace
} // namespace korvena::test
