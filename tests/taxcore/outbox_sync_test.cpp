// The outbox synchronisation and the delivery right after signing, with the real card behind
// pcscd and a fake back end.
#include "taxcore/backend_card_fixture.h"

#include "models/esdc/invoice_request.h"
#include "services/store/card_folder.h"
#include "services/taxcore/invoice_service.h"
#include "services/system/secure_storage_service.h"
#include "support/fake_clock.h"

#include <QFile>

namespace korvena::test {
namespace {

using Reply = FakeBackend::Reply;

// Builds an audit reply with an empty command list, so that a scripted verdict brings no commands
// to run beside it. auditReply(4) gives {"commands":[],"status":4}.
std::string auditReply(int status)
{
    return R"({"commands":[],"status":)" + std::to_string(status) + "}";
}

// Adds to the card fixture what the sync tests share: packages put straight into the outbox
// without signing, a count of amount reads on the card, and a wait for the end of a run.
// configureCard() has to come first, since it yields the folder and the environment whose public
// key the packages are made with.
class OutboxSyncTest : public BackendCardTest
{
protected:
    // Packages of sample invoices in "outbox", named in folder order.
    void queuePackages(const QString &folder, const std::vector<std::string> &numbers)
    {
        // The invoice number doubles as the file name, so "A-1" becomes A-1.json. Replies are
        // scripted by position, so the numbers should sort in the order in which the tests expect
        // them to be sent.
        for (const std::string &number : numbers) {
            const AuditPackage package =
                AuditPackage::generateFrom(FiscalTest::sampleInvoice(number), env().currentEnv().taxCorePublicKey);
            CardFolder::writeDataFile(folder, DataType::outbox, number, package.toJson());
        }
    }

    // Counts one instruction code in the card's log. Clear the log after the setup and before the
    // run, or card traffic from the setup may be counted as well.
    int amountReads() const
    {
        int reads = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (int ins : loggedIns())
            reads += ins == 0x14;
        return reads;
    }

    void waitForSync()
    {
        // The result of this wait is dropped: a run that hangs past the timeout shows up in the
        // expectations that follow, not here.
        processEventsUntil([] { return !sync().isSyncing(); }, timeout);
        // The predicate is never true, so this spends the full 100 ms on events and lets work
        // finish that outlives the syncing flag.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    }
};

// Four packages meet four replies in folder order: A-1 gets status 4 and goes to trash, A-2 gets 1
// and stays, A-3 gets 0 and goes to bad, A-4 meets a network error and stays.
TEST_F(OutboxSyncTest, eachPackageIsFiledByItsVerdict)
{
    const QString folder = configureCard();
    setUpToken();
    queuePackages(folder, {"A-1", "A-2", "A-3", "A-4"});
    for (int status : {4, 1, 0})
        backend.script("POST", TaxCoreService::auditPath, Reply::http(200, auditReply(status)));
    backend.script("POST", TaxCoreService::auditPath, Reply::error("NETWORK_ERROR", "refused"));
    // From here on the log holds the run's own card traffic, which is what amountReads() is to
    // count.
    harness().card().clearLog();

    awaitTask(sync().syncNow(), timeout);
    waitForSync();
    EXPECT_EQ(filesIn(folder + QStringLiteral("/trash")), QStringList{QStringLiteral("A-1.json")});
    EXPECT_EQ(filesIn(folder + QStringLiteral("/outbox")), (QStringList{QStringLiteral("A-2.json"), QStringLiteral("A-4.json")}));
    EXPECT_EQ(filesIn(folder + QStringLiteral("/bad")), QStringList{QStringLiteral("A-3.json")});
    // Status 4 is the one reply here that counts as a success. A-2, which merely stays for another
    // try, counts as a failure along with A-3 and A-4, hence 1 and 3.
    EXPECT_EQ(sync().lastSyncSuccessCount(), 1);
    EXPECT_EQ(sync().lastSyncFailureCount(), 3);
    EXPECT_EQ(amountReads(), 1);
    // A second service object over the same storage finds the time, so it was stored and not just
    // held in the sync service.
    EXPECT_TRUE(awaitTask(SecureStorageService(m_storage).getLastSyncTime()).has_value());
    // No proof of audit from here; the failed submission is on record.
    EXPECT_TRUE(backend.requestsTo("POST", TaxCoreService::auditProofPath).empty());
    // One entry for four packages: the network error of A-4 is logged, while the unfavourable
    // verdicts for A-2 and A-3 are ordinary replies and leave none.
    EXPECT_EQ(errorLogEntries("TAXCORE_ERROR").size(), 1u);
}

// Counterpart to the test above: with no package verified in the run, the card is not asked for
// its amount.
TEST_F(OutboxSyncTest, aFailedOnlyPackageStaysAndTheAmountIsNotRead)
{
    const QString folder = configureCard();
    setUpToken();
    queuePackages(folder, {"B-1"});
    backend.script("POST", TaxCoreService::auditPath, Reply::error("NETWORK_ERROR", "refused"));
    harness().card().clearLog();
    awaitTask(sync().syncNow(), timeout);
    EXPECT_EQ(filesIn(folder + QStringLiteral("/outbox")), QStringList{QStringLiteral("B-1.json")});
    EXPECT_EQ(amountReads(), 0);
    // The time records that a run took place, not that it delivered anything.
    EXPECT_TRUE(sync().lastSyncTime().has_value());
}

TEST_F(OutboxSyncTest, nothingIsSentWithoutAConfiguredCardOrWithoutAToken)
{
    // No card at all.
    awaitTask(sync().syncNow(), timeout);
    EXPECT_TRUE(backend.requests().empty());
    // Without a card the run ends before it records a time, unlike a run whose submissions fail.
    EXPECT_FALSE(sync().lastSyncTime().has_value());

    // A configured card, but no client and no way to a token (no internet: no link, no probe).
    const QString folder = configureCard();
    queuePackages(folder, {"C-1"});
    awaitTask(sync().syncNow(), timeout);
    EXPECT_TRUE(backend.requests().empty());
}

// Covers the mark that keeps the outbox run and the delivery after signing from sending the same
// package twice.
TEST_F(OutboxSyncTest, aPackageUnderImmediateDeliveryIsLeftToIt)
{
    const QString folder = configureCard();
    setUpToken();
    queuePackages(folder, {"D-1", "D-2"});
    backend.script("POST", TaxCoreService::auditPath, Reply::http(200, auditReply(4)));
    // The mark is taken by invoice number, before the run lists the outbox. D-1 is then passed
    // over although its file lies there and a token is set.
    ASSERT_TRUE(OutboxSyncService::beginDelivery("D-1"));
    awaitTask(sync().syncNow(), timeout);
    // Taken off before the next ASSERT, which would leave the test on failure with the mark still
    // set.
    OutboxSyncService::endDelivery("D-1");
    const std::vector<FakeBackend::Request> sent = backend.requestsTo("POST", TaxCoreService::auditPath);
    ASSERT_EQ(sent.size(), 1u);
    // One request alone would not tell which package was sent; the body has to name D-2.
    EXPECT_NE(sent[0].body->find("\"invoiceNumber\":\"D-2\""), std::string::npos);
}

TEST_F(OutboxSyncTest, aRunAskedForDuringARunFollowsIt)
{
    // The network comes back while a run is busy with what it listed: that run goes once more,
    // and the package queued meanwhile is not left for the next timer.
    const QString folder = configureCard();
    setUpToken();
    queuePackages(folder, {"G-1"});
    // One scripted reply serves both submissions: the backend repeats it for G-2, which also ends
    // in trash.
    backend.script("POST", TaxCoreService::auditPath, Reply::http(200, auditReply(4)));
    // The hook fires while the request for G-1 is being handled, so the run is certainly under
    // way. It looks for G-1 in the body; without that condition the submission of G-2 would queue
    // and ask again, and the runs would not end.
    backend.onRequest = [&](const FakeBackend::Request &request) {
        if (request.body && request.body->find("\"G-1\"") != std::string::npos) {
            queuePackages(folder, {"G-2"});
            // Detached, because the hook has to return before the run that made this request can
            // go on.
            startDetached(sync().syncNow(), "test.syncNow");
        }
    };
    startDetached(sync().syncNow(), "test.syncNow");
    // A single wait covers both passes: the flag has to stay up between them, since two
    // submissions are expected right after it drops.
    ASSERT_TRUE(processEventsUntil([&] { return !sync().isSyncing(); }, timeout));
    EXPECT_EQ(backend.requestsTo("POST", TaxCoreService::auditPath).size(), 2u);
    EXPECT_TRUE(filesIn(folder + QStringLiteral("/outbox")).isEmpty());
    EXPECT_EQ(filesIn(folder + QStringLiteral("/trash")), (QStringList{QStringLiteral("G-1.json"), QStringLiteral("G-2.json")}));
}

// Time moves through the fake clock alone, so each advance() below decides which timers fall due,
// and the event loop then carries out what they started.
TEST_F(OutboxSyncTest, timersAndTheReturnOfTheNetworkDriveTheRuns)
{
    const QString folder = configureCard();
    setUpToken();
    // The card's insertion is handled before the clock takes over the timers.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(1500));
    FakeClock clock(DateTime::nowUtc());
    links = {ConnectionKind::ethernet};
    backend.script("PUT", TaxCoreService::statusPath, Reply::http(200, "[]"));
    // Status 1 keeps E-1 in the outbox, so every run finds one package to send and the number of
    // submissions equals the number of runs.
    backend.script("POST", TaxCoreService::auditPath, Reply::http(200, auditReply(1)));
    queuePackages(folder, {"E-1"});

    QObject context;
    std::vector<bool> published;
    // Subscribed before the start, so that the first true is caught too.
    Subscription running = sync().onRunningStateChanged().listen(&context, [&](bool value) { published.push_back(value); });
    awaitTask(sync().startPeriodicSync(), timeout);
    awaitTask(sync().startPeriodicSync(), timeout); // a second start changes nothing
    const auto submissions = [&] { return backend.requestsTo("POST", TaxCoreService::auditPath).size(); };
    const auto notifications = [&] { return backend.requestsTo("PUT", TaxCoreService::statusPath).size(); };
    // Starting submits and notifies at once, before the clock has moved.
    ASSERT_TRUE(processEventsUntil([&] { return submissions() == 1 && notifications() == 1 && !sync().isSyncing(); }, timeout));

    clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(processEventsUntil([&] { return notifications() == 2; }, timeout));
    EXPECT_EQ(submissions(), 1u);
    // 60 s brought a second notification but no run; with these 240 s the total is 300 s, and the
    // second run is due.
    clock.advance(std::chrono::seconds(240));
    ASSERT_TRUE(processEventsUntil([&] { return submissions() == 2 && !sync().isSyncing(); }, timeout));

    // The link goes and comes back: one run at once.
    links = {ConnectionKind::none};
    // Connectivity is polled, so each change of links needs one poll interval to be noticed. The
    // loss has to be seen on its own, or wifi would look like a mere change of kind and not a
    // return.
    clock.advance(ConnectivityService::pollInterval);
    links = {ConnectionKind::wifi};
    clock.advance(ConnectivityService::pollInterval);
    ASSERT_TRUE(processEventsUntil([&] { return submissions() == 3 && !sync().isSyncing(); }, timeout));
    // A further kind beside it is no return.
    links = {ConnectionKind::wifi, ConnectionKind::ethernet};
    clock.advance(ConnectivityService::pollInterval);
    // That nothing happens cannot be waited for by a condition, so an unwanted run is given 200 ms
    // to show itself.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(submissions(), 3u);

    sync().stopPeriodicSync();
    sync().stopPeriodicSync(); // stopping when stopped publishes nothing
    // 600 s is twice the 300 s after which a run came before, so a timer left running would add a
    // submission.
    clock.advance(std::chrono::seconds(600));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(submissions(), 3u);
    EXPECT_EQ(published, (std::vector<bool>{true, false}));
    running.cancel();
}

// Here the packages come from signing real invoices, and no test calls syncNow(): whatever reaches
// the backend was sent by the delivery that follows fiscalizeInvoice().
class DeliveryTest : public OutboxSyncTest
{
protected:
    // One invoice through the whole road; returns its number once its delivery has ended.
    std::string fiscalizeOne(const std::string &requestId)
    {
        const InvoiceRequest request = InvoiceRequest::createTestInvoice(env().currentEnv().taxConfig);
        const InvoiceResult result = awaitTask(InvoiceService::instance().fiscalizeInvoice(request, requestId), timeout);
        // The result can arrive while the delivery is still going on, so its mark is watched until
        // it is gone. EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(processEventsUntil(
            [&] { return !OutboxSyncService::isDeliveryUnderWay(result.invoiceNumber); }, timeout));
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        return result.invoiceNumber;
    }
};

TEST_F(DeliveryTest, withoutATokenThePackageWaitsAndNothingIsSent)
{
    const QString folder = configureCard();
    const std::string number = fiscalizeOne("req-none");
    EXPECT_EQ(filesIn(folder + QStringLiteral("/outbox")), QStringList{QString::fromStdString(number) + QStringLiteral(".json")});
    // The response is filed under the request id, the package under the invoice number.
    EXPECT_EQ(filesIn(folder + QStringLiteral("/response")), QStringList{QStringLiteral("req-none.json")});
    EXPECT_TRUE(backend.requests().empty());
}

TEST_F(DeliveryTest, theVerdictFilesThePackage)
{
    const QString folder = configureCard();
    setUpToken();
    struct Case { const char *name; Reply reply; const char *folder; bool proof; };
    const std::vector<Case> cases{
        {"verified", Reply::http(200, auditReply(4)), "trash", true},
        {"again later", Reply::http(200, auditReply(1)), "outbox", false},
        {"obsolete rates", Reply::http(200, auditReply(5)), "bad", false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the requests and replies of the case before, so that the counts below belong to
        // this case.
        backend.clear();
        backend.script("POST", TaxCoreService::auditProofPath, Reply::http(200, ""));
        backend.script("POST", TaxCoreService::auditPath, c.reply);
        // The first case leaves this file behind; without its removal the later cases, which
        // expect none, would find it.
        QFile::remove(cardFile(folder, ".arp"));
        const std::string number = fiscalizeOne("req-" + std::to_string(++n));
        EXPECT_TRUE(filesIn(folder + QStringLiteral("/") + QString::fromLatin1(c.folder))
                        .contains(QString::fromStdString(number) + QStringLiteral(".json")));
        const std::vector<FakeBackend::Request> proofs = backend.requestsTo("POST", TaxCoreService::auditProofPath);
        // A proof of audit is sent after status 4 only; statuses 1 and 5 end the delivery without
        // one.
        EXPECT_EQ(proofs.size(), c.proof ? 1u : 0u);
        EXPECT_EQ(QFile::exists(cardFile(folder, ".arp")), c.proof);
        if (c.proof && !proofs.empty()) {
            const Json sent = parseJson(*proofs[0].body);
            // The stored file is parsed and written again before the comparison, so its layout
            // does not matter, but its content has to be what was sent.
            EXPECT_EQ(writeJson(parseJson(FiscalTest::readFile(cardFile(folder, ".arp")).toStdString())), *proofs[0].body);
            EXPECT_FALSE(sent["auditRequestPayload"].get<std::string>().empty());
        }
    }
    // Being told to wait or being turned down is a verdict, not an error.
    EXPECT_TRUE(errorLogEntries("AUDIT_ERROR").empty());
}

// One failed request is logged twice: by the submission as TAXCORE_ERROR and by the delivery
// around it as AUDIT_ERROR, each with its own prefix before the same cause.
TEST_F(DeliveryTest, aFailedSubmissionLeavesThePackageAndBothEntries)
{
    const QString folder = configureCard();
    setUpToken();
    backend.script("POST", TaxCoreService::auditPath, Reply::http(500, "down"));
    const std::string number = fiscalizeOne("req-500");
    EXPECT_EQ(filesIn(folder + QStringLiteral("/outbox")), QStringList{QString::fromStdString(number) + QStringLiteral(".json")});
    const std::vector<ErrorLogEntry> taxCoreEntries = errorLogEntries("TAXCORE_ERROR");
    ASSERT_EQ(taxCoreEntries.size(), 1u);
    EXPECT_EQ(taxCoreEntries[0].message,
              "Error submitting audit to TaxCore: Exception: Failed to submit audit: 500, body: down");
    const std::vector<ErrorLogEntry> auditEntries = errorLogEntries("AUDIT_ERROR");
    ASSERT_EQ(auditEntries.size(), 1u);
    EXPECT_EQ(auditEntries[0].message,
              "Failed to create or submit audit package: Exception: Failed to submit audit: 500, body: down");
    // The outer entry carries the request id as well, which ties the failure to the caller's
    // request.
    EXPECT_EQ(auditEntries[0].metadata, (Json{{"invoiceNumber", number}, {"requestId", "req-500"}}));
}

} // namespace
} // namespace korvena::test
