// The back-end API service and its commands, with the real card behind pcscd and a fake back end.
#include "taxcore/backend_card_fixture.h"

#include "services/system/secure_storage_service.h"
#include "utils/base64.h"

#include <QFile>
#include <QTemporaryDir>

namespace korvena::test {
namespace {

using Reply = FakeBackend::Reply;

class TaxCoreServiceTest : public BackendCardTest
{
};

// A missing file gives a marker and not an empty string, so comparisons can tell a file that is
// gone from one that is empty.
std::string fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

// Follows a token from setup to its two destinations, the client's headers and the secure storage,
// and shows that being configured also depends on the card being there.
TEST_F(TaxCoreServiceTest, setupStoresTheTokenForThisCardAndSetsExactlyThreeHeaders)
{
    configureCard();
    const AuthToken token = setUpToken("secret-1");
    EXPECT_TRUE(taxCore().isConfigured());
    EXPECT_EQ(PlatformHttpClient::instance().baseUrl(), std::optional<std::string>("https://localhost:8443"));
    const PlatformHttpClient::Headers expected{
        {"Accept", "application/json"}, {"Content-Type", "application/json"}, {"TaxCoreAuthenticationToken", "secret-1"}};
    // The whole map is compared, so a fourth header would fail the test as surely as a missing
    // one.
    EXPECT_EQ(PlatformHttpClient::instance().headers(), expected);

    SecureStorageService store(m_storage);
    const TokenOwner owner = *TaxCoreService::currentCard();
    // The token may reach the storage after setup has returned, hence the polling.
    ASSERT_TRUE(processEventsUntil([&] { return awaitTask(store.getToken(owner)).has_value(); }));
    EXPECT_EQ(awaitTask(store.getToken(owner)), std::optional<AuthToken>(token));
    // A token belongs to a card id and a host together: the same host with another id finds
    // nothing.
    EXPECT_EQ(awaitTask(store.getToken(TokenOwner{"OTHER001", owner.host})), std::nullopt);

    // The headers stay in the client, but they are not this (absent) card's.
    secureElement().dispose();
    EXPECT_FALSE(taxCore().isConfigured());
}

TEST_F(TaxCoreServiceTest, restoreTakesOnlyAValidTokenOfTheSameCard)
{
    configureCard();
    const TokenOwner owner = *TaxCoreService::currentCard();
    SecureStorageService store(m_storage);
    // Expiry times are stored as ISO text, so they are computed from the current clock in
    // microseconds: 200 s adds 200,000,000.
    const auto expiringIn = [](std::int64_t seconds) {
        return DateTime::fromMicrosecondsSinceEpoch(Clock::nowMicroseconds() + seconds * 1'000'000, true).toIso8601();
    };
    struct Case { const char *name; TokenOwner owner; std::int64_t seconds; bool restored; };
    // 3600 s lies well beyond the 300 s margin. 200 s has not expired yet, but falls inside it and
    // is refused.
    const std::vector<Case> cases{
        {"valid, this card", owner, 3600, true},
        {"inside the 300 s margin", owner, 200, false},
        {"another card's", TokenOwner{"OTHER001", owner.host}, 3600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first case restores a token into the headers. Left there, they would make
        // isConfigured() true in the cases that expect false.
        PlatformHttpClient::instance().setHeaders({});
        awaitTask(store.saveToken(AuthToken{"stored", expiringIn(c.seconds)}, c.owner));
        EXPECT_EQ(awaitTask(taxCore().tryRestoreFromCache()), c.restored);
        EXPECT_EQ(taxCore().isConfigured(), c.restored);
    }
}

// Two ways to fail: without a token nothing is sent and nothing logged; with one, a refused
// submission leaves a single log entry.
TEST_F(TaxCoreServiceTest, submissionFailuresAreRecordedOnceAndNotConfiguredIsNot)
{
    configureCard();
    const AuditPackage package = AuditPackage::generateFrom(FiscalTest::sampleInvoice("KVTS0001-KVTS0001-7"),
                                                            env().currentEnv().taxCorePublicKey);
    try {
        (void)awaitTask(taxCore().submitAudit(package));
        ADD_FAILURE() << "submitted without a client";
    } catch (const HttpClientException &e) {
        EXPECT_EQ(e.code(), "NOT_CONFIGURED");
        // The base URL is already in the message, so configuring the card sets it; what is missing
        // is the token.
        EXPECT_EQ(e.message(), "TaxCore API not configured, cannot submit audit (baseUrl: https://localhost:8443)");
    }
    EXPECT_TRUE(errorLogEntries("TAXCORE_ERROR").empty());

    setUpToken();
    // 201 is a failure for an audit, although the proof of audit accepts it in the test below.
    backend.script("POST", TaxCoreService::auditPath, Reply::http(201, "nope"));
    EXPECT_ANY_THROW((void)awaitTask(taxCore().submitAudit(package)));
    const std::vector<ErrorLogEntry> entries = errorLogEntries("TAXCORE_ERROR");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Error submitting audit to TaxCore: Exception: Failed to submit audit: 201, body: nope");
    EXPECT_EQ(entries[0].metadata, (Json{{"invoiceNumber", "KVTS0001-KVTS0001-7"}, {"endpoint", "/api/v3/sdc/audit"}}));
    // The log keeps the payload exactly as it went out; the body sent is compared with the same
    // text further down.
    EXPECT_EQ(entries[0].requestPayload, std::optional<std::string>(writeJson(package.toJson())));
    const std::vector<FakeBackend::Request> sent = backend.requestsTo("POST", TaxCoreService::auditPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, std::optional<std::string>(writeJson(package.toJson())));
}

TEST_F(TaxCoreServiceTest, statusesOfProofOfAuditAndOnlineNotification)
{
    configureCard();
    setUpToken();
    const AuditRequestPayload payload{"AAAA", "1000000000000", "0"};
    // Replies for one route are used up in order: the first call meets 201 and returns true, the
    // second meets 400 and throws.
    backend.script("POST", TaxCoreService::auditProofPath, Reply::http(201, ""));
    backend.script("POST", TaxCoreService::auditProofPath, Reply::http(400, ""));
    EXPECT_TRUE(awaitTask(taxCore().processProofOfAudit(payload)));
    EXPECT_ANY_THROW((void)awaitTask(taxCore().processProofOfAudit(payload)));
    // Compared as text, so both amounts have to go out as quoted strings and not as JSON numbers.
    EXPECT_EQ(backend.requestsTo("POST", TaxCoreService::auditProofPath)[0].body,
              std::optional<std::string>(R"({"auditRequestPayload":"AAAA","limit":"1000000000000","sum":"0"})"));

    backend.script("PUT", TaxCoreService::statusPath, Reply::http(200, "[]"));
    backend.script("PUT", TaxCoreService::statusPath, Reply::http(200, ""));
    awaitTask(taxCore().notifyTaxCoreOnline());
    EXPECT_ANY_THROW(awaitTask(taxCore().notifyTaxCoreOnline())); // an empty body is no JSON
    // The body is the JSON string with its quotes, not the boolean.
    EXPECT_EQ(backend.requestsTo("PUT", TaxCoreService::statusPath)[0].body, std::optional<std::string>("\"true\""));
    // An empty list gives nothing to report; a report would have gone to a route that was not
    // scripted and been counted here.
    EXPECT_EQ(backend.unexpectedCount(), 0); // no command reports
}

// A 404 counts as having no commands: the call returns true and both files end up holding an empty
// list.
TEST_F(TaxCoreServiceTest, startUpCommandsAnswered404StillRewriteTheCommandList)
{
    const QString folder = configureCard();
    const std::string uid = env().currentEnv().uid;
    backend.script("GET", TaxCoreService::commandsPath, Reply::http(404, ""));
    EXPECT_TRUE(awaitTask(taxCore().processOnStartInitCommands()));
    // The results file may be written after the call has returned, so it is polled. The command
    // list is then read without a wait of its own.
    ASSERT_TRUE(processEventsUntil([&] { return fileText(cardFile(folder, ".results.json")) == "[]"; }));
    EXPECT_EQ(fileText(cardFile(folder, ".commands.json")), "[]");
}

// The batch is given as c-3, c-1, c-2 but reported as c-1, c-2, c-3: the two local commands go
// first in their given order, and the directive for the card follows.
TEST_F(TaxCoreServiceTest, aBatchReportsLocalCommandsFirstAndFailsOnlyWhatFailed)
{
    const QString folder = configureCard();
    const QString results = cardFile(folder, ".results.json");
    // Removed beforehand, so that its absence at the end proves that this batch did not write it.
    QFile::remove(results);
    setUpToken();
    acceptReports({"c-1", "c-2", "c-3"});
    const std::vector<Command> batch{
        command(CommandType::forwardSecureElementDirective, "directive-payload", "c-3"),
        command(CommandType::setTimeServerUrl, "ntp.test", "c-1"),
        command(CommandType::setTaxRates, "{not json", "c-2"),
    };
    // True although c-2 fails: the result says whether the back end took every report, not whether
    // every command worked.
    EXPECT_TRUE(awaitTask(taxCore().processInitCommands(batch), timeout));
    std::vector<std::pair<std::string, std::string>> reports;
    // Each report goes to a URL that ends in the command id, with true or false as the body.
    for (const FakeBackend::Request &request : backend.requests())
        reports.emplace_back(request.url.substr(request.url.rfind('/') + 1), request.body.value_or(""));
    const std::vector<std::pair<std::string, std::string>> expected{{"c-1", "true"}, {"c-2", "false"}, {"c-3", "true"}};
    EXPECT_EQ(reports, expected);
    // A late write of the results file gets 100 ms to happen before its absence is checked.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(QFile::exists(results)); // not every local command succeeded

    // One report the back end does not take makes the batch false; the others still go out.
    backend.clear();
    backend.script("PUT", std::string(TaxCoreService::commandsPath) + "/d-1", Reply::http(500, ""));
    acceptReports({"d-2"});
    EXPECT_FALSE(awaitTask(taxCore().processInitCommands({command(CommandType::setTimeServerUrl, "", "d-1"),
                                                          command(CommandType::setTimeServerUrl, "", "d-2")})));
    // The refused report for d-1 does not keep d-2 from being sent.
    EXPECT_EQ(backend.requests().size(), 2u);
}

// A command of a type the device does not know is reported false; the commands beside it run,
// and every id the back end sends is one segment of the report's path.
TEST_F(TaxCoreServiceTest, anUnknownCommandIsReportedFalseAndTheRestOfItsListRuns)
{
    configureCard();
    setUpToken();
    // Each of these characters would change the meaning of a URL if left as it is: the slash would
    // start a new segment, ? a query and # a fragment.
    const std::string odd = "a/b c?d#e%";
    // The commands arrive in the reply to the online notification, so the list is run from there
    // and not by a separate call.
    backend.script("PUT", TaxCoreService::statusPath,
                   Reply::http(200, R"([{"commandId":"k-1","type":1,"payload":"ntp.test"},)"
                                    R"({"commandId":"u-1","type":42,"payload":"?"},)"
                                    R"({"commandId":"a/b c?d#e%","type":1,"payload":"ntp.test"}])"));
    const std::string reports = TaxCoreService::commandsPath;
    // The id as one path segment: / becomes %2F, the space %20, ? %3F, # %23 and % itself %25.
    acceptReports({"k-1", "u-1", "a%2Fb%20c%3Fd%23e%25"});
    awaitTask(taxCore().notifyTaxCoreOnline(), timeout);
    std::vector<std::pair<std::string, std::string>> sent;
    // The notification is a PUT too, so the path is checked as well. The id is taken from behind
    // the commands path and not from the last slash, so an unescaped slash in it would show.
    for (const FakeBackend::Request &request : backend.requests())
        if (request.method == "PUT" && request.url.find(reports + "/") != std::string::npos)
            sent.emplace_back(request.url.substr(request.url.find(reports) + reports.size() + 1), request.body.value_or(""));
    const std::vector<std::pair<std::string, std::string>> expected{
        {"k-1", "true"}, {"u-1", "false"}, {"a%2Fb%20c%3Fd%23e%25", "true"}};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(backend.unexpectedCount(), 0);
}

// A reply body is quoted in messages and the error log by a short prefix only.
TEST_F(TaxCoreServiceTest, aLongReplyBodyIsQuotedByItsPrefix)
{
    configureCard();
    setUpToken();
    const AuditPackage package = AuditPackage::generateFrom(FiscalTest::sampleInvoice("KVTS0001-KVTS0001-8"),
                                                            env().currentEnv().taxCorePublicKey);
    backend.script("POST", TaxCoreService::auditPath, Reply::http(500, std::string(1'000'000, 'x')));
    EXPECT_ANY_THROW((void)awaitTask(taxCore().submitAudit(package)));
    const std::vector<ErrorLogEntry> entries = errorLogEntries("TAXCORE_ERROR");
    ASSERT_EQ(entries.size(), 1u);
    // The first 200 characters are kept, followed by the full length, so the log entry stays short
    // even for a body of a million bytes.
    EXPECT_EQ(entries[0].message, "Error submitting audit to TaxCore: Exception: Failed to submit audit: 500, body: "
                                      + std::string(200, 'x') + "... (1000000 bytes)");
}

// Each payload fails in its own way: valid JSON that lacks the other fields, a field of the wrong
// type, and text that is not base64. A command has to be read in full before it may replace a
// stored file.
TEST_F(TaxCoreServiceTest, payloadsThatDoNotReadLeaveTheStoredFilesAsTheyWere)
{
    const QString folder = configureCard();
    const QString uid = QString::fromStdString(env().currentEnv().uid);
    // Both files are read before the commands run, so the later comparison catches a partial or
    // emptied write.
    const std::string envBefore = fileText(cardFile(folder, ".env.json"));
    const std::string ratesBefore = fileText(cardFile(folder, ".rates.json"));
    setUpToken();
    acceptReports({"e-1", "e-2", "e-3"});
    const std::vector<CommandExecutionStatus> statuses = awaitTask(taxCore().processCommands({
        command(CommandType::setTaxCoreEnv, R"({"organizationName":"only this"})", "e-1"),
        command(CommandType::setTaxRates, R"({"taxRateGroups":"not groups"})", "e-2"),
        command(CommandType::forwardProofOfAudit, "not base64!", "e-3"),
    }));
    // A failed command does not stop the next one, so there is a status for each of the three.
    ASSERT_EQ(statuses.size(), 3u);
    for (const CommandExecutionStatus &status : statuses)
        EXPECT_FALSE(status.success) << status.commandId;
    EXPECT_EQ(fileText(cardFile(folder, ".env.json")), envBefore);
    EXPECT_EQ(fileText(cardFile(folder, ".rates.json")), ratesBefore);
    EXPECT_FALSE(QFile::exists(cardFile(folder, ".poa")));
}

TEST_F(TaxCoreServiceTest, aProofOfAuditTheCardRefusesIsReportedFalse)
{
    configureCard();
    setUpToken();
    acceptReports({"p-1"});
    (void)awaitTask(secureElement().startAudit(), timeout);
    // These 256 bytes are encoded as proper base64, unlike the payload in the test above, so the
    // command gets past decoding and it is the card that turns it down.
    const Bytes wrongProof(256, 0x5A);
    const std::vector<CommandExecutionStatus> statuses = awaitTask(
        taxCore().processCommands({command(CommandType::forwardProofOfAudit, base64Encode(wrongProof), "p-1")}),
        timeout);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_FALSE(statuses[0].success);
}

// Builds by hand the state of a card that has no parameters yet, then lets the commands fetched at
// start-up fill it.
TEST_F(TaxCoreServiceTest, startUpCommandsMakeANewCardValidWithoutReinsertion)
{
    // A card seen for the first time: empty per-card files, a verified PIN.
    awaitTask(cardReader().start(), timeout);
    // The certificate read here supplies the host and serial number that name the card's
    // environment in the next steps, so this has to come first.
    const SecureElement element = awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(QStringLiteral("1234")), timeout), ResponseCode::pinOK);
    ASSERT_TRUE(awaitTask(env().initEnvironment(element.certData.host(), *element.certData.serialNumber)));
    const QString folder = QFileInfo(*env().findAppFile(ConfigFileType::env)).absolutePath();
    const QString uid = QString::fromStdString(*element.certData.serialNumber);
    // The files stay but are cut to zero bytes, so the environment finds them and has nothing to
    // read from them.
    QFile::resize(cardFile(folder, ".env.json"), 0);
    QFile::resize(cardFile(folder, ".rates.json"), 0);
    const RsaPublicKey key = awaitTask(secureElement().exportTaxCorePublicKey(), timeout);
    awaitTask(env().configureOffline(key, *secureElement().secureElement()), timeout);
    // If the environment were already configured, the same check after the commands would prove
    // nothing, so the test stops here.
    ASSERT_FALSE(env().isConfigured());

    // What the back end sends: the seed's own files as payloads.
    QTemporaryDir seeds;
    // The seed goes to a directory of its own. Its files serve as text for the payloads, and the
    // card's own folder remains empty of parameters.
    FiscalTest::seedEnvParameters(seeds.path(), uid.toStdString());
    const std::string envPayload = fileText(seeds.path() + QStringLiteral("/") + uid + QStringLiteral(".env.json"));
    setUpToken();
    acceptReports({"n-7", "n-0", "n-2"});
    // Environment, rates and verification URL arrive in one list and are all applied within the
    // single call below.
    backend.script("GET", TaxCoreService::commandsPath,
                   Reply::http(200, writeJson(Json::array({command(CommandType::setTaxCoreEnv, envPayload, "n-7").toJson(),
                                                           command(CommandType::setTaxRates, FiscalTest::sampleRatesJson(), "n-0").toJson(),
                                                           command(CommandType::setVerificationUrl, "https://verify.test/v/", "n-2").toJson()}))));
    EXPECT_TRUE(awaitTask(taxCore().processOnStartInitCommands(), timeout));
    // The card was not read or verified again since the check above, so the commands alone have
    // made the environment valid.
    EXPECT_TRUE(env().isConfigured());
    EXPECT_EQ(env().currentEnv().verificationUrl, "https://verify.test/v/");
    EXPECT_FALSE(env().currentEnv().taxConfig.taxRateGroups.empty());
}

} // namespace
} // namespace korvena::test
