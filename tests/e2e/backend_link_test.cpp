// The real korvena program online: an isolated pcscd with the virtual card, the back-end test
// server on loopback at the card certificate's endpoint, and an Ethernet link of a veth pair in
// the test process's own network namespace (which the tests take down and up to show the network
// coming back). One program start for the group; the tests run in order and build on each other.
#include "support/backend_server.h"
#include "card_seed.h"
#include "program_on_virtual_card.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <set>

using namespace Qt::StringLiterals;

namespace korvena::test {
namespace {

bool run(const QStringList &command)
{
    return QProcess::execute(command.first(), command.mid(1)) == 0;
}

std::string fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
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
        rig = std::make_unique<ProgramOnVirtualCard>(
            1, ProgramOnVirtualCard::Environment{
                   {u"KORVENA_CA_FILE"_s, QString::fromStdString(ProgramOnVirtualCard::testPki().caCert.string())},
                   // Long enough for a card swap while the back end holds an answer back.
                   {u"KORVENA_NET_TIMEOUT_S"_s, u"8"_s}});
        failure = rig->startCards();
        if (!failure.empty())
            return;
        backend = std::make_unique<BackendServer>(BackendServer::Options{.port = 8443});
        // No seed: the back end configures the card at its first PIN.
        failure = rig->startNewProgram(false);
        cardFolder = rig->cardFolderOf("KVTS0001");
    }

    static void TearDownTestSuite()
    {
        if (rig)
            rig->dropProgram();
        backend.reset();
        rig.reset();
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

    // The network goes and comes back; the program notices within its 2 s poll. Back means
    // running, as the program reads it: the carrier follows `ip link set up` a moment later, and a
    // PIN entry before then would find no network.
    static void bounceLink()
    {
        setLink(false);
        processEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
        setLink(true);
        EXPECT_TRUE(pollUntil([] {
            const QNetworkInterface::InterfaceFlags flags = QNetworkInterface::interfaceFromName(link).flags();
            return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::IsRunning);
        }));
    }

    static void waitForCard()
    {
        EXPECT_EQ(rig->waitForStatus(std::chrono::milliseconds(100)).status, 200) << rig->logTail();
    }

    static bool waitForUid(const std::string &uid) { return rig->waitForUid(uid, std::chrono::milliseconds(100)); }

    // The card configured and its PIN held, whatever ran before: run on its own, a test meets a new
    // card, whose first PIN has the back end configure it, as at a shop's first start.
    static void configuredWithPin()
    {
        waitForCard();
        const Json status = parsed(rig->request("GET", statusPath).body);
        if (status.is_object() && !status.value("isPinRequired", true))
            return;
        backend->setToken("token-first", isoIn(std::chrono::hours(24)));
        backend->queueStartupCommands(parseJson(cardseed::sampleStartupCommandsJson()));
        ASSERT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
        ASSERT_TRUE(backend->waitForRequests("status", 1)) << rig->logTail();
    }

    // Pulls the card; true once the program has noticed.
    static bool removeCard()
    {
        rig->card().remove();
        return pollUntil([] { return rig->request("GET", statusPath).status != 200; });
    }

    // Signs one invoice; returns its number.
    static std::string signInvoice(const QByteArray &requestId)
    {
        const HttpReply reply = rig->postSale(requestId);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
        return parsed(reply.body).value("invoiceNumber", "");
    }

    static QString packageFile(const char *folder, const std::string &number)
    {
        return cardFolder + u"/"_s + QString::fromLatin1(folder) + u"/"_s + QString::fromStdString(number) + u".json"_s;
    }

    static std::vector<Json> errorLog(const std::string &category)
    {
        return errorLogEntries(rig->korvena().home(), category);
    }

    struct Sales
    {
        int signedCount = 0;
        int refusedBusyCard = 0; // 2220: the card was in another applet
        int otherFailures = 0;
        std::string firstFailure;
    };

    // `clients` points of sale, each with its own connection, sign invoices one after another
    // for as long as `during` runs (it waits in event loops of its own, so they go on meanwhile).
    static Sales sellWhile(int clients, const std::function<void()> &during)
    {
        Sales sales;
        bool stopping = false;
        int running = 0;
        int sequence = 0;
        std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
        std::function<void(QNetworkAccessManager *)> post = [&](QNetworkAccessManager *manager) {
            QNetworkRequest request(QUrl(u"http://127.0.0.1:%1/api/v3/invoices"_s.arg(rig->port())));
            request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
            request.setRawHeader("Accept-Language", "en-US");
            request.setRawHeader("RequestId", "beside-" + QByteArray::number(++sequence));
            request.setTransferTimeout(30'000);
            QNetworkReply *reply = manager->post(request, saleBody);
            ++running;
            QObject::connect(reply, &QNetworkReply::finished, manager, [&, manager, reply] {
                --running;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                const QByteArray body = reply->readAll();
                if (status == 200)
                    ++sales.signedCount;
                else if (body.contains("2220"))
                    ++sales.refusedBusyCard;
                else if (sales.otherFailures++ == 0)
                    sales.firstFailure = std::to_string(status) + " " + body.toStdString();
                reply->deleteLater();
                if (!stopping)
                    post(manager);
            });
        };
        for (int i = 0; i < clients; ++i) {
            managers.push_back(std::make_unique<QNetworkAccessManager>());
            managers.back()->setProxy(QNetworkProxy::NoProxy);
            post(managers.back().get());
        }
        during();
        stopping = true;
        EXPECT_TRUE(processEventsUntil([&] { return running == 0; }, std::chrono::seconds(60)));
        return sales;
    }

    static std::string tokenOf(const Json &request)
    {
        for (const auto &[name, value] : BackendServer::headersOf(request))
            if (name == "TaxCoreAuthenticationToken")
                return value;
        return {};
    }

    // What korvena's log says of token fetches, for a failure message.
    static std::string tokenDiagnostics()
    {
        std::string lines;
        for (const QString &line : rig->korvena().diagnostics().split(u'\n'))
            if (line.contains(u"oken"_s))
                lines += "\n" + line.toStdString();
        return lines;
    }

    // Audit submissions in the request log, by invoice number.
    static std::map<std::string, int> submissions()
    {
        std::map<std::string, int> counts;
        for (const Json &r : backend->requestsTo("audit"))
            ++counts[parsed(QByteArray::fromStdString(r.value("body", ""))).value("invoiceNumber", "")];
        return counts;
    }

    static void swapCard(const std::filesystem::path &certificate, const std::string &uid)
    {
        ASSERT_TRUE(removeCard()) << rig->logTail();
        rig->setCardCertificate(certificate);
        rig->card().insert();
        ASSERT_TRUE(waitForUid(uid)) << rig->logTail();
    }

    static inline const QString link = u"kvb0"_s;
    static inline std::unique_ptr<ProgramOnVirtualCard> rig;
    static inline std::unique_ptr<BackendServer> backend;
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

    const HttpReply pin = rig->enterPin();
    EXPECT_EQ(pin.body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(backend->waitForRequests("status", 1)) << rig->logTail();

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
    const Json status = parsed(rig->request("GET", statusPath).body);
    EXPECT_EQ(status.value("isPinRequired", true), false);
    EXPECT_FALSE(signInvoice("first-1").empty());
}

TEST_F(BackendLinkTest, DeliveryFilesEachPackageByTheVerdict)
{
    // The first invoice, verified: its package decrypts to the stored invoice, the proof of
    // audit carries the card's payload, and the package is in "trash".
    ASSERT_TRUE(pollUntil([] { return !filesIn(cardFolder + u"/trash"_s).isEmpty(); })) << rig->logTail();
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
        ASSERT_TRUE(pollUntil([&] { return backend->audits().size() > before; }));
        EXPECT_TRUE(pollUntil([&] { return QFile::exists(packageFile(c.folder, number)); }, std::chrono::seconds(5)));
    }

    backend->setDefaultVerdict(1);
    backend->force("audit", 500, std::string("down"), 1);
    const std::string number = signInvoice("verdict-500");
    ASSERT_TRUE(pollUntil([] { return !errorLog("AUDIT_ERROR").empty(); })) << rig->logTail();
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
    // Each one's delivery right after signing has been turned away before the back end is back.
    ASSERT_TRUE(pollUntil([&] {
        const std::map<std::string, int> sent = submissions();
        return std::all_of(numbers.begin(), numbers.end(), [&](const std::string &n) { return sent.contains(n); });
    })) << rig->logTail();
    backend->clearForces();
    backend->clearLog();
    bounceLink();
    // The whole outbox, including the package left by the earlier "again later", goes out.
    ASSERT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();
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

TEST_F(BackendLinkTest, APackageTurnedAwayAtEverySynchronisationIsLoggedOnceAndShort)
{
    // A gateway's error page of 50 kB in place of the back end.
    backend->force("audit", 503, std::string(50 * 1024, 'x'));
    const std::size_t logged = errorLog("TAXCORE_ERROR").size();
    std::set<std::string> numbers;
    for (int i = 1; i <= 3; ++i)
        numbers.insert(signInvoice("turned-away-" + QByteArray::number(i)));
    // Turned away right after signing, then by two synchronisations.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        if (round > 1)
            bounceLink();
        ASSERT_TRUE(pollUntil([&] {
            const std::map<std::string, int> sent = submissions();
            return std::all_of(numbers.begin(), numbers.end(), [&](const std::string &n) {
                return sent.contains(n) && sent.at(n) >= round;
            });
        })) << rig->logTail();
    }
    // The last run's entries have had their time to be written.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(1000));
    const std::vector<Json> entries = errorLog("TAXCORE_ERROR");
    ASSERT_GE(entries.size(), logged);
    std::map<std::string, int> perPackage;
    for (std::size_t i = logged; i < entries.size(); ++i) {
        const Json &entry = entries[i];
        ++perPackage[entry["metadata"].value("invoiceNumber", "")];
        EXPECT_LT(entry.value("message", "").size(), 1024u) << entry.value("message", "").substr(0, 200);
        EXPECT_NE(entry.value("message", "").find("(51200 bytes)"), std::string::npos) << entry.value("message", "").substr(0, 200);
    }
    for (const std::string &number : numbers)
        EXPECT_EQ(perPackage[number], 1) << number;
    backend->clearForces();
    bounceLink();
    ASSERT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();
}

TEST_F(BackendLinkTest, DamagedPackagesLeaveTheOutboxForBadOnceAndAreKept)
{
    const std::vector<std::pair<QString, QByteArray>> damaged{{u"KVTS0001-KVTS0001-999990.json"_s, {}},
                                                              {u"cut.json"_s, R"({"invoiceNumber":"KVTS)"},
                                                              {u"shape.json"_s, "[1,2,3]"}};
    for (const auto &[name, bytes] : damaged) {
        QFile file(cardFolder + u"/outbox/"_s + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    bounceLink();
    ASSERT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();
    for (const auto &[name, bytes] : damaged) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(fileText(cardFolder + u"/bad/"_s + name), bytes.toStdString());
        const auto naming = [&, name = name] {
            std::size_t count = 0;
            for (const Json &entry : errorLog("AUDIT_ERROR"))
                count += entry.value("message", "").find("Audit package " + name.toStdString()) != std::string::npos;
            return count;
        };
        EXPECT_TRUE(pollUntil([&] { return naming() >= 1; })) << rig->logTail();
        EXPECT_EQ(naming(), 1u);
    }
}

TEST_F(BackendLinkTest, ARatesFileCutShortIsRefusedByNameUntilTheStartUpCommandsWriteItAgain)
{
    const QString rates = cardFolder + u"/KVTS0001.rates.json"_s;
    const std::string whole = fileText(rates);
    {
        QFile file(rates);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.substr(0, whole.size() / 2).c_str());
    }
    const HttpReply refused = rig->postSale("cut-rates-1");
    EXPECT_EQ(refused.status, 422) << refused.body.toStdString();
    EXPECT_NE(parsed(refused.body).value("message", "").find("tax rates (KVTS0001.rates.json)"), std::string::npos)
        << refused.body.toStdString();

    // The next card start online runs the start-up commands, which write it whole again.
    (void)backend->queueStartupCommands(parseJson(cardseed::sampleStartupCommandsJson()));
    ASSERT_TRUE(removeCard()) << rig->logTail();
    rig->card().insert();
    waitForCard();
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    EXPECT_EQ(parseJson(fileText(rates)), parseJson(whole));
    EXPECT_FALSE(signInvoice("cut-rates-2").empty());
    // Its delivery is over before the next test counts what reaches the back end.
    EXPECT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();
}

TEST_F(BackendLinkTest, APackageDeliveredRightAfterSigningIsNeverSubmittedAgainByTheSync)
{
    // Older packages wait in "outbox" while the back end is down.
    backend->force("audit", 503);
    std::set<std::string> numbers;
    for (int i = 1; i <= 6; ++i)
        numbers.insert(signInvoice("older-" + QByteArray::number(i)));
    // Each one's delivery right after signing has been turned away before the back end is back.
    ASSERT_TRUE(pollUntil([&] {
        const std::map<std::string, int> sent = submissions();
        return std::all_of(numbers.begin(), numbers.end(), [&](const std::string &n) { return sent.contains(n); });
    })) << rig->logTail();
    backend->clearForces();
    backend->clearLog();

    // A new invoice's own delivery is held at the back end while the sync lists the folder with
    // it in; the sync's first submission is held behind it.
    const int held = backend->heldSoFar();
    backend->hold("audit", 2);
    const std::string racer = signInvoice("racer");
    numbers.insert(racer);
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 1; })) << rig->logTail();
    bounceLink();
    backend->release(1);
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 2; })) << rig->logTail();
    backend->release();
    ASSERT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();

    const std::map<std::string, int> sent = submissions();
    for (const std::string &number : numbers) {
        EXPECT_EQ(sent.contains(number) ? sent.at(number) : 0, 1) << number;
        EXPECT_TRUE(QFile::exists(packageFile("trash", number))) << number;
    }
    EXPECT_EQ(sent.size(), numbers.size());
}

TEST_F(BackendLinkTest, AProofOfAuditTheCardRefusesIsReportedFalse)
{
    // A proof that is no signature of the card's audit, in the next audit reply.
    const Json queued = backend->queueAuditCommands(BackendServer::command(5, std::string(344, 'A')));
    (void)signInvoice("refused-proof");
    const std::string id = queued.at(0).value("commandId", "");
    ASSERT_TRUE(pollUntil([&] {
        for (const Json &report : backend->reports())
            if (report.value("commandId", "") == id)
                return true;
        return false;
    })) << rig->logTail();
    for (const Json &report : backend->reports())
        if (report.value("commandId", "") == id) {
            EXPECT_EQ(report.value("success", true), false);
        }
}

TEST_F(BackendLinkTest, TheTokenIsRenewedInsideItsMarginAndReusedOutsideIt)
{
    // A token that is only 200 s from its end: the next run renews it before sending anything.
    backend->setToken("token-short", isoIn(std::chrono::seconds(200)));
    EXPECT_EQ(rig->enterPin().body, R"("0100")");
    ASSERT_TRUE(backend->waitForRequests("token", 2)) << rig->logTail();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    backend->setToken("token-long", isoIn(std::chrono::hours(24)));
    backend->clearLog();
    backend->setDefaultVerdict(1);
    (void)signInvoice("renewal-1"); // stays in "outbox" for the run below
    bounceLink();
    ASSERT_TRUE(backend->waitForRequests("token", 1)) << rig->logTail();
    ASSERT_TRUE(pollUntil([] {
        for (const Json &r : backend->requestsTo("audit"))
            if (tokenOf(r) == "token-long")
                return true;
        return false;
    })) << rig->logTail();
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
    ASSERT_TRUE(pollUntil([] { return backend->requestsTo("audit").size() >= 1; })) << rig->logTail();
    EXPECT_TRUE(backend->requestsTo("token").empty());
    backend->setDefaultVerdict(4);
}

TEST_F(BackendLinkTest, AVerdictThatArrivesAfterTheCardLeftFilesThePackageInItsOwnFolder)
{
    // Only this test's package is in "outbox", so the held submission is its own.
    if (!filesIn(cardFolder + u"/outbox"_s).isEmpty()) {
        bounceLink();
        ASSERT_TRUE(pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); })) << rig->logTail();
    }
    backend->force("audit", 503);
    const std::string number = signInvoice("removed-during-delivery");
    ASSERT_TRUE(pollUntil([&] { return submissions().contains(number); })) << rig->logTail();
    backend->clearForces();
    const int held = backend->heldSoFar();
    backend->hold("audit", 1);
    bounceLink();
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 1; })) << rig->logTail();

    ASSERT_TRUE(removeCard()) << rig->logTail();
    backend->release();
    EXPECT_TRUE(pollUntil([&] { return QFile::exists(packageFile("trash", number)); })) << rig->logTail();
    EXPECT_FALSE(QFile::exists(packageFile("outbox", number)));

    rig->card().insert();
    waitForCard();
}

TEST_F(BackendLinkTest, ABackEndThatNeverAnswersHoldsNeitherPinNorInvoices)
{
    // The card again, with a back end that is silent: the PIN answers within the time-out (the
    // stored token is still good; the start-up fetch that gets no answer is only recorded).
    ASSERT_TRUE(removeCard()) << rig->logTail();
    backend->silence("*");
    rig->card().insert();
    waitForCard();
    const auto started = std::chrono::steady_clock::now();
    const HttpReply pin = rig->enterPin();
    EXPECT_EQ(pin.body, R"("0100")") << rig->logTail();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    // The device still signs; the package waits.
    const std::string number = signInvoice("silent-1");
    EXPECT_TRUE(QFile::exists(packageFile("outbox", number)));

    backend->clearForces();
    bounceLink();
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(packageFile("trash", number)); })) << rig->logTail();
}

TEST_F(BackendLinkTest, ASecondCardGetsItsOwnTokenAndWorksWhileTheBackEndIsAway)
{
    // Another card (UID KVTS0002) from the same CA, in the same reader, its folder seeded as a back
    // end left it; the back end does not answer at its first PIN.
    ASSERT_TRUE(removeCard()) << rig->logTail();
    rig->setCardCertificate(rig->makeCardCertificate("KVTS0002"));
    const QString secondFolder = rig->cardFolderOf("KVTS0002");
    ProgramOnVirtualCard::seedCardFolder(secondFolder, "KVTS0002");
    backend->silence("*");
    backend->clearLog();

    rig->card().insert();
    ASSERT_TRUE(waitForUid("KVTS0002")) << rig->logTail();

    // No token for this card: the fetch gets no answer, and the device still comes up offline.
    EXPECT_EQ(rig->enterPin().body, R"("2500")") << rig->logTail();
    // The token fetch may still run in the background; the signing takes its turn at the card.
    const HttpReply reply = rig->postSale("second-1");
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString() << rig->logTail();
    const std::string number = parsed(reply.body).value("invoiceNumber", "");
    const QString outbox = secondFolder + u"/outbox/"_s + QString::fromStdString(number) + u".json"_s;
    EXPECT_TRUE(QFile::exists(outbox));

    // The back end is back: the card fetches its own token and the package goes out with it.
    // The second card's token is in place before the back end answers at all: a fetch that
    // arrives in between would otherwise be handed the token last set, the first card's.
    backend->setToken("token-second", isoIn(std::chrono::hours(24)));
    backend->clearForces();
    bounceLink();
    ASSERT_TRUE(pollUntil([&] { return !QFile::exists(outbox); })) << rig->logTail();
    const std::set<std::string> firstCards{"token-first", "token-short", "token-long"};
    ASSERT_FALSE(backend->requestsTo("audit").empty());
    for (const Json &r : backend->requests()) {
        SCOPED_TRACE(r.value("requestLine", ""));
        EXPECT_FALSE(firstCards.contains(tokenOf(r)));
    }
    EXPECT_EQ(tokenOf(backend->requestsTo("audit").back()), "token-second");
}

TEST_F(BackendLinkTest, ATokenThatArrivesAfterItsCardLeftIsDroppedAndTheNewCardFetchesItsOwn)
{
    // The second card renews its token at a PIN entry; the back end holds the answer while that
    // card is swapped for the first one.
    backend->setToken("token-late", isoIn(std::chrono::hours(24)));
    backend->clearLog();
    const int held = backend->heldSoFar();
    backend->hold("token", 1);
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 1; })) << rig->logTail();
    swapCard(ProgramOnVirtualCard::testPki().fiscalCertDer, "KVTS0001");
    backend->setToken("token-own", isoIn(std::chrono::hours(24)));
    backend->release();
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"that fetched the token is no longer read"_s, cardTimeout)) << rig->logTail();

    // The first card's PIN, then its own renewal; the late token serves nothing.
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(pollUntil([] { return !backend->requestsTo("commands").empty(); })) << rig->logTail();
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(backend->waitForRequests("token", 2)) << rig->logTail();
    const std::string number = signInvoice("own-token");
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(packageFile("trash", number)); })) << rig->logTail();
    EXPECT_EQ(tokenOf(backend->requestsTo("audit").back()), "token-own");
    for (const Json &r : backend->requests()) {
        SCOPED_TRACE(r.value("requestLine", ""));
        EXPECT_NE(tokenOf(r), "token-late");
    }
}

TEST_F(BackendLinkTest, AnEmptiedTrashSendsNothingAgainAfterARestart)
{
    const QStringList delivered = filesIn(cardFolder + u"/trash"_s);
    ASSERT_FALSE(delivered.isEmpty());
    rig->korvena().stop();
    for (const char *folder : {"trash", "bad"})
        for (const QString &name : filesIn(cardFolder + u"/"_s + QString::fromLatin1(folder)))
            ASSERT_TRUE(QFile::remove(cardFolder + u"/"_s + QString::fromLatin1(folder) + u"/"_s + name));
    const QStringList waiting = filesIn(cardFolder + u"/outbox"_s);
    backend->clearLog();
    ASSERT_TRUE(rig->startProgram()) << rig->logTail();
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"[recoverCardFolder] removed"_s, cardTimeout)) << rig->logTail();
    EXPECT_TRUE(rig->korvena().diagnostics().contains(u"rebuilt 0 audit packages"_s)) << rig->logTail();
    waitForCard();
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    bounceLink();
    ASSERT_TRUE(backend->waitForRequests("status", 1)) << rig->logTail();
    EXPECT_EQ(filesIn(cardFolder + u"/outbox"_s), waiting);
    for (const Json &r : backend->requestsTo("audit"))
        EXPECT_FALSE(delivered.contains(QString::fromStdString(
            parsed(QByteArray::fromStdString(r.value("body", ""))).value("invoiceNumber", "") + ".json")));
}

TEST_F(BackendLinkTest, TokenFetchesBesideSigningClientsNeverMeetTheCardInAnotherApplet)
{
    // A token always inside its renewal margin: every PIN entry fetches one, the plug-in selecting
    // the card's other applet, verifying and reading the certificate, and signing the hand-shake.
    // The card again, so that its PIN entry fetches such a token; from then on every delivery and
    // every return of the network renews it.
    backend->setToken("token-beside", isoIn(std::chrono::seconds(200)));
    ASSERT_TRUE(removeCard()) << rig->logTail();
    rig->card().insert();
    waitForCard();
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    backend->clearLog();
    constexpr std::size_t fetches = 4;
    const Sales sales = sellWhile(8, [] {
        for (int i = 0; i < 4; ++i) {
            bounceLink();
            EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
        }
        EXPECT_TRUE(backend->waitForRequests("token", fetches, std::chrono::seconds(60))) << rig->logTail();
    });
    EXPECT_GE(backend->requestsTo("token").size(), fetches);
    EXPECT_GT(sales.signedCount, int(fetches));
    EXPECT_EQ(sales.refusedBusyCard, 0) << "of " << sales.signedCount + sales.refusedBusyCard;
    EXPECT_EQ(sales.otherFailures, 0) << sales.firstFailure;
    backend->setToken("token-long", isoIn(std::chrono::hours(24)));
    EXPECT_EQ(rig->enterPin().body, R"("0100")");
}

TEST_F(BackendLinkTest, ProofsOfAuditBesideSigningClientsCarryTheCardsOwnSum)
{
    // Every verified package is followed by a proof of audit (amount read, START AUDIT); the test
    // server refuses one whose sum or limit is not the one inside the card's answer.
    backend->setDefaultVerdict(4);
    backend->clearLog();
    const Sales sales = sellWhile(8, [] {
        EXPECT_TRUE(pollUntil([] { return backend->requestsTo("audit-proof").size() >= 40; },
                              std::chrono::seconds(120)))
            << rig->logTail();
    });
    EXPECT_EQ(sales.otherFailures, 0) << sales.firstFailure;
    EXPECT_EQ(sales.refusedBusyCard, 0);
    const std::vector<Json> proofs = backend->requestsTo("audit-proof");
    int refused = 0;
    for (const Json &proof : proofs) {
        if (!proof.contains("answer") || proof["answer"] != Json(200)) {
            ++refused;
            ADD_FAILURE() << proof.dump();
        }
    }
    EXPECT_EQ(refused, 0) << "of " << proofs.size();
}

TEST_F(BackendLinkTest, ATokenTheBackEndRefusesIsRenewedOncePerPin)
{
    ASSERT_NO_FATAL_FAILURE(configuredWithPin());
    backend->clearForces();
    backend->setToken("token-renewed", isoIn(std::chrono::hours(24)));
    backend->clearLog();
    // Refused: the token goes, and the one renewal the refusal earns delivers the package.
    backend->force("audit", 401, std::nullopt, 1);
    const std::string first = signInvoice("refused-1");
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(packageFile("trash", first)); })) << rig->logTail();
    EXPECT_EQ(backend->requestsTo("token").size(), 1u);
    EXPECT_EQ(tokenOf(backend->requestsTo("audit").back()), "token-renewed");

    // The renewed token refused too: no fetch follows until the next PIN entry.
    backend->setToken("token-after-pin", isoIn(std::chrono::hours(24)));
    backend->force("audit", 401);
    const std::string second = signInvoice("refused-2");
    ASSERT_TRUE(rig->korvena().waitForDiagnostic(u"the renewed token was refused too"_s, cardTimeout)) << rig->logTail();
    bounceLink();
    EXPECT_EQ(backend->requestsTo("token").size(), 1u);
    EXPECT_TRUE(QFile::exists(packageFile("outbox", second)));

    // The PIN entry renews it once, also when the network comes back while that fetch waits at
    // the back end (within korvena's 8 s): the synchronisation that the return starts has no
    // token either and asks for one too.
    backend->clearForces();
    const int held = backend->heldSoFar();
    backend->hold("token", 1);
    const auto joined = [] { return rig->korvena().diagnostics().count(u"another fetch is under way"_s); };
    const qsizetype joinedBefore = joined();
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(pollUntil([&] { return backend->heldSoFar() == held + 1; })) << rig->logTail();
    bounceLink();
    EXPECT_TRUE(processEventsUntil([&] { return joined() > joinedBefore; }, cardTimeout)) << rig->logTail();
    backend->release();
    ASSERT_TRUE(pollUntil([&] { return QFile::exists(packageFile("trash", second)); })) << rig->logTail();
    EXPECT_EQ(backend->requestsTo("token").size(), 2u) << tokenDiagnostics();
    EXPECT_EQ(tokenOf(backend->requestsTo("audit").back()), "token-after-pin");
}

TEST_F(BackendLinkTest, EachBadTokenReplyIsOneErrorLogEntryWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(configuredWithPin());
    backend->clearForces();
    // With the PIN held, every PIN entry fetches a token in the background.
    EXPECT_EQ(parsed(rig->request("GET", statusPath).body).value("isPinRequired", true), false);
    const auto fetchFailures = [] {
        std::vector<Json> entries;
        for (const Json &entry : errorLog("TAXCORE_ERROR"))
            if (entry["metadata"].is_object() && entry["metadata"].value("endpoint", "") == "/api/v3/sdc/token")
                entries.push_back(entry);
        return entries;
    };
    const std::size_t before = fetchFailures().size();
    struct Case
    {
        const char *name;
        std::function<void()> script;
        std::string reason;
    };
    const std::string expired = isoIn(-std::chrono::hours(1));
    const auto pki = ProgramOnVirtualCard::testPki();
    const std::vector<Case> cases{
        {"malformed", [] { backend->force("token", 200, std::string("{\"token\": ")); }, "The token reply is not JSON"},
        {"no token", [] { backend->force("token", 200, std::string(R"({"expiresAt":"2099-01-01T00:00:00Z"})")); },
         R"(AuthToken: "token" must be a text)"},
        {"HTTP 500", [] { backend->force("token", 500); }, "The token endpoint answered HTTP 500"},
        // The same fault again is no new entry.
        {"HTTP 500 again", [] { backend->force("token", 500); }, ""},
        {"reset", [] { backend->forceAnswer("token", Json{{"status", 200}, {"body", R"({"token":"t","expiresAt":"2099-01-01T00:00:00Z"})"}, {"reset", true}}); },
         "The answer was cut off after "},
        {"hang", [] { backend->silence("token"); }, "No answer from the server within 8 s"},
        {"30 MB", [] { backend->forceAnswer("token", Json{{"status", 200}, {"body", R"({"token":"t","expiresAt":"2099-01-01T00:00:00Z"})"}, {"padTo", 30'000'000}}); },
         "The answer exceeds 4194304 bytes"},
        // Whole and valid, but too large for the header of any request to carry.
        {"2 MB token",
         [] {
             backend->force("token", 200,
                            R"({"token":")" + std::string(2 * 1024 * 1024, 'k') + R"(","expiresAt":"2099-01-01T00:00:00Z"})");
         },
         "a token of 2097152 bytes"},
        {"expired", [&] { backend->setToken("token-expired", expired); }, "a token that expired at: " + expired},
        {"bad certificate",
         [&] {
             backend.reset();
             backend = std::make_unique<BackendServer>(
                 BackendServer::Options{.cert = pki.pkiCert, .key = pki.pkiKey, .port = 8443});
         },
         "certificate verify failed (server certificate: unsuitable certificate purpose)"},
    };
    std::vector<std::string> reasons;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend->clearForces();
        c.script();
        const std::size_t fetches = backend->requestsTo("token").size();
        EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
        if (!c.reason.empty()) {
            reasons.push_back(c.reason);
            EXPECT_TRUE(pollUntil([&] { return fetchFailures().size() >= before + reasons.size(); })) << rig->logTail();
        } else {
            ASSERT_TRUE(backend->waitForRequests("token", fetches + 1)) << rig->logTail();
        }
        if (std::string_view(c.name) == "30 MB") {
            const QString status = QString::fromStdString(fileText(u"/proc/%1/status"_s.arg(rig->korvena().processId())));
            for (const QString &line : status.split(u'\n'))
                if (line.startsWith(u"VmHWM"_s))
                    std::cout << "korvena after a 30 MB token reply: " << line.simplified().toStdString() << std::endl;
        }
    }
    const std::vector<Json> entries = fetchFailures();
    ASSERT_EQ(entries.size(), before + reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        const Json &entry = entries[before + i];
        SCOPED_TRACE(reasons[i]);
        const std::string message = entry.value("message", "");
        EXPECT_TRUE(message.starts_with("Error fetching the access token from TaxCore: ")) << message;
        EXPECT_NE(message.find(reasons[i]), std::string::npos) << message;
        EXPECT_LT(message.size(), 600u);
    }

    // The real back end again, with a token that lasts.
    backend.reset();
    backend = std::make_unique<BackendServer>(BackendServer::Options{.port = 8443});
    backend->setToken("token-long", isoIn(std::chrono::hours(24)));
    EXPECT_EQ(rig->enterPin().body, R"("0100")") << rig->logTail();
    ASSERT_TRUE(backend->waitForRequests("token", 1)) << rig->logTail();
}

// Last: its 2 000 invoices through an unsteady back end take the day's error log past its cap, after
// which only the first entry of each kind is written.
TEST_F(BackendLinkTest, EightTillsSellThroughAnUnsteadyBackEndAndEveryPackageIsDeliveredOnce)
{
    // 2 000 invoices from 8 clients; the back end answers 503 for a while, then drops connections,
    // then hangs, then recovers, and the token is renewed on the way.
    constexpr int total = 2000;
    constexpr int clients = 8;
    backend->setDefaultVerdict(4);
    backend->clearForces();
    ASSERT_NO_FATAL_FAILURE(configuredWithPin());
    backend->clearLog();
    const Json auditsBefore = backend->audits();
    std::atomic<int> next{0};
    std::atomic<int> signedCount{0};
    std::mutex mutex;
    std::set<std::string> numbers;
    std::map<std::string, int> refusals; // answer body -> count, for replies other than 200
    std::vector<std::thread> tills;
    // A failure that throws still ends with the tills joined, and is reported as such.
    struct JoinTills
    {
        std::vector<std::thread> &tills;
        ~JoinTills()
        {
            for (std::thread &till : tills)
                if (till.joinable())
                    till.join();
        }
    } joinTills{tills};
    for (int c = 0; c < clients; ++c)
        tills.emplace_back([&, c] {
            for (int i = next++; i < total; i = next++) {
                const QByteArray id = "till-" + QByteArray::number(c) + "-" + QByteArray::number(i);
                const HttpReply reply = rig->postSale(id);
                std::lock_guard lock(mutex);
                if (reply.status == 200)
                    numbers.insert(parsed(reply.body).value("invoiceNumber", ""));
                else
                    ++refusals[std::to_string(reply.status) + " " + reply.body.toStdString()];
                ++signedCount;
            }
        });
    const auto reach = [&](int count) {
        EXPECT_TRUE(processEventsUntil([&] { return signedCount >= count; }, std::chrono::minutes(5))) << rig->logTail();
    };
    reach(250);
    backend->force("audit", 503);
    reach(700);
    backend->clearForces();
    backend->drop("audit");
    reach(1100);
    backend->clearForces();
    backend->silence("audit", 3);
    reach(1300);
    // A card without its PIN would take the first PIN's road, which keeps a stored token that is
    // still good: the run holds the PIN, so this entry renews whatever korvena holds.
    const Json held = parsed(rig->request("GET", statusPath).body);
    EXPECT_FALSE(!held.is_object() || held.value("isPinRequired", true)) << held.dump();
    const std::size_t fetchesBefore = backend->requestsTo("token").size();
    backend->setToken("token-run", isoIn(std::chrono::hours(24)));
    const std::string pinAt = isoIn(std::chrono::seconds(0));
    const HttpReply renewal = rig->enterPin();
    EXPECT_EQ(renewal.body, R"("0100")") << rig->logTail();
    // The card holds its PIN, so the entry renews the token in the background. The fetch waits
    // on the plug-in's one thread behind every back-end request queued before it (after the hang,
    // the backlog of deliveries: close to a minute on a quiet machine).
    EXPECT_TRUE(backend->waitForRequests("token", fetchesBefore + 1, std::chrono::minutes(5)))
        << "token fetches " << fetchesBefore << ", PIN at " << pinAt << tokenDiagnostics();
    reach(total);
    for (std::thread &till : tills)
        till.join();
    backend->clearForces();
    // Whatever is left goes with the next return of the network. On a busy machine the backlog of
    // proofs of audit drains slowly: a return that still shrank the outbox earns another.
    bool empty = false;
    std::string drain; // what each return of the network left, for the failure message
    qsizetype left = filesIn(cardFolder + u"/outbox"_s).size();
    for (int idle = 0; idle < 5 && !empty;) {
        bounceLink();
        empty = pollUntil([] { return filesIn(cardFolder + u"/outbox"_s).isEmpty(); }, std::chrono::minutes(2));
        const qsizetype now = filesIn(cardFolder + u"/outbox"_s).size();
        idle = now < left ? 0 : idle + 1;
        left = now;
        drain += " " + std::to_string(now) + " left after " + std::to_string(backend->requestsTo("audit").size())
               + " submissions;";
    }

    std::map<std::string, int> verdicts;
    const Json audits = backend->audits();
    for (std::size_t i = auditsBefore.size(); i < audits.size(); ++i)
        ++verdicts[audits[i].value("invoiceNumber", "")];
    int once = 0, twice = 0, never = 0;
    for (const std::string &number : numbers) {
        const int n = verdicts.contains(number) ? verdicts.at(number) : 0;
        once += n == 1;
        twice += n > 1;
        never += n == 0;
    }
    int answered2220 = 0;
    for (const auto &[answer, count] : refusals)
        answered2220 += answer.find("2220") != std::string::npos ? count : 0;
    std::cout << "signed " << numbers.size() << ", refused " << total - static_cast<int>(numbers.size())
              << " (2220: " << answered2220 << "), submissions " << backend->requestsTo("audit").size()
              << ", verdicts once " << once << ", more than once " << twice << ", never " << never
              << ", left in outbox " << filesIn(cardFolder + u"/outbox"_s).size() << ", token fetches "
              << backend->requestsTo("token").size() << " (PIN answer " << renewal.body.toStdString() << ")" << std::endl;
    for (const auto &[answer, count] : refusals)
        std::cout << "  " << count << " x " << answer << std::endl;
    std::map<std::string, std::map<std::string, int>> byToken; // token -> answer -> submissions
    for (const Json &r : backend->requestsTo("audit"))
        ++byToken[tokenOf(r)][r.value("answer", Json()).dump()];
    for (const auto &[token, answers] : byToken)
        for (const auto &[answer, count] : answers)
            std::cout << "  " << count << " submissions with \"" << token << "\" answered " << answer << std::endl;
    std::cout << "  PIN entered at " << pinAt << std::endl;
    for (const Json &r : backend->requestsTo("token"))
        std::cout << "  token fetch at " << r.value("time", "") << ", answer " << r.value("answer", Json()).dump()
                  << std::endl;
    EXPECT_TRUE(empty) << drain << rig->logTail();
    // The back end's troubles never refuse a sale (a reply that did not come within the client's
    // time-out, on a loaded machine, is no refusal).
    int refusedWithAnAnswer = 0;
    for (const auto &[answer, count] : refusals)
        refusedWithAnAnswer += answer.starts_with("0 ") ? 0 : count;
    EXPECT_EQ(refusedWithAnAnswer, 0);
    EXPECT_EQ(answered2220, 0);
    EXPECT_EQ(once, static_cast<int>(numbers.size()));
    // From the first accepted submission with the renewed token on, every one carries it.
    bool renewedInUse = false;
    for (const Json &r : backend->requestsTo("audit")) {
        if (!r.value("forced", false) && r.value("answer", Json()) == 200) {
            EXPECT_FALSE(tokenOf(r).empty());
            renewedInUse = renewedInUse || tokenOf(r) == "token-run";
            if (renewedInUse) {
                EXPECT_EQ(tokenOf(r), "token-run") << r.value("time", "");
            }
        }
    }
    EXPECT_TRUE(renewedInUse);
}

} // namespace
} // namespace korvena::test
