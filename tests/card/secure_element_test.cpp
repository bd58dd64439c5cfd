#include "card_fixture.h"

#include "models/apdu/apdu_commands.h"
#include "models/exceptions/protocol_exception.h"
#include "models/se/sign_invoice_request_builder.h"
#include "services/card/pcsc_connection.h"
#include "services/system/error_log_service.h"
#include "support/backend_server.h"
#include "support/sale_sign_request.h"
#include "support/tls_client.h"
#include "utils/base64.h"

#include <QDate>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <csignal>
#include <cstdio>
#include <atomic>
#include <memory>
#include <thread>

using namespace korvena;
using namespace korvena::test;
using namespace Qt::StringLiterals;

namespace {

using SecureElementTest = CardFixture;

SignInvoiceRequest saleRequest()
{
    return test::saleSignRequest(120.0, 20.0, 1, 1);
}

template<typename T>
ResponseCode protocolCodeOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task), timeout);
    } catch (const ProtocolException &e) {
        return e.code();
    }
    ADD_FAILURE() << "no ProtocolException";
    return ResponseCode::allOK;
}

// The back end's proof of audit: its PKCS#1 v1.5 SHA-256 signature over the START AUDIT answer.
Bytes backendSignature(const Bytes &data)
{
    const std::string file = (korvena::testing::PcscHarness::testPkiDir() / "backend.key.pem").string();
    std::FILE *in = std::fopen(file.c_str(), "r");
    EXPECT_NE(in, nullptr);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr),
                                                             &EVP_PKEY_free);
    std::fclose(in);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get());
    std::size_t size = 0;
    EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size());
    Bytes signature(size);
    EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size());
    signature.resize(size);
    return signature;
}

} // namespace

TEST_F(SecureElementTest, readsTheCard)
{
    awaitTask(cardReader().start(), timeout);
    const SecureElement element = awaitTask(secureElement().readSecureElement(), timeout);
    EXPECT_EQ(element.version, "3.2.2");
    EXPECT_FALSE(element.pin.has_value());
    EXPECT_GT(element.amountStatus.limit, 0);
    EXPECT_TRUE(element.certData.serialNumber.has_value());
    EXPECT_EQ(loggedIns(), (std::vector<int>{0xA4, 0x08, 0x14, 0x04}));
    const RsaPublicKey key = awaitTask(secureElement().exportTaxCorePublicKey(), timeout);
    EXPECT_EQ(BN_num_bytes(key.modulus().get()), 256);

    // A select refused by the card fails the read with the mapped code.
    harness().card().scriptStatus(0xA4, 0x6A82);
    EXPECT_EQ(protocolCodeOf(secureElement().readSecureElement()), ResponseCode::seCommunicationFailed);
}

TEST_F(SecureElementTest, pinRightWrongAndLocked)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);

    const PinVerificationResult wrong = awaitTask(secureElement().verifyPinWithResult(u"9999"_s), timeout);
    EXPECT_EQ(wrong.responseCode, ResponseCode::pinNotOK);
    EXPECT_EQ(wrong.remainingAttempts, 4);
    EXPECT_EQ(awaitTask(secureElement().verifyPinWithResult(u"9999"_s), timeout).remainingAttempts, 3);
    EXPECT_FALSE(secureElement().secureElement()->pin.has_value());

    // A letter never reaches the card.
    harness().card().clearLog();
    EXPECT_EQ(awaitTask(secureElement().verifyPin(u"12a4"_s), timeout), ResponseCode::seCommunicationFailed);
    EXPECT_EQ(loggedIns(), (std::vector<int>{0xA4}));

    EXPECT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    EXPECT_EQ(secureElement().secureElement()->pin, "1234");
    EXPECT_EQ(harness().card().state()["pinTriesLeft"], 5);

    // The last try used up locks the card; a later wrong entry keeps the verified PIN.
    // The last try before the lock is an error entry with the count.
    harness().card().set("pinTriesLeft", "2");
    EXPECT_EQ(awaitTask(secureElement().verifyPinWithResult(u"9999"_s), timeout).remainingAttempts, 1);
    const std::shared_ptr<ErrorLogService> errorLog = awaitTask(serviceLocator().getAsync<ErrorLogService>());
    std::optional<ErrorLogEntry> lastTry;
    ASSERT_TRUE(processEventsUntil([&] {
        for (const ErrorLogEntry &entry : awaitTask(errorLog->getLogsForDate(QDate::currentDate()))) {
            if (entry.errorCode == "63c1")
                lastTry = entry;
        }
        return lastTry.has_value();
    }, std::chrono::seconds(5)));
    EXPECT_EQ(lastTry->category, "APDU_ERROR");
    EXPECT_EQ(lastTry->level, ErrorLogLevel::error);
    EXPECT_EQ(lastTry->message, "Wrong PIN code - 1 attempt remaining");
    EXPECT_EQ(lastTry->metadata, (Json{{"attemptsRemaining", 1}}));
    harness().card().set("pinTriesLeft", "1");
    const PinVerificationResult locked = awaitTask(secureElement().verifyPinWithResult(u"9999"_s), timeout);
    EXPECT_EQ(locked.responseCode, ResponseCode::cardLocked);
    EXPECT_EQ(locked.remainingAttempts, 0);
    EXPECT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::cardLocked);
    EXPECT_EQ(secureElement().secureElement()->pin, "1234");
}

TEST_F(SecureElementTest, signsWithOneRetryAfterPinRequired)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    harness().card().clearLog();
    EXPECT_EQ(protocolCodeOf(secureElement().signInvoice(saleRequest())), ResponseCode::pinCodeRequired);
    EXPECT_TRUE(loggedIns().empty());

    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    harness().card().scriptStatus(0x13, 0x6301);
    harness().card().clearLog();
    const SignInvoiceResult signed_ = awaitTask(secureElement().signInvoice(saleRequest()), timeout);
    EXPECT_EQ(signed_.tin, "123456789");
    EXPECT_EQ(signed_.totalAmount, 120.0);
    EXPECT_FALSE(signed_.signature.empty());
    EXPECT_EQ(loggedIns(), (std::vector<int>{0xA4, 0x11, 0x13, 0xA4, 0x11, 0x13}));

    const SignInvoiceResult last = awaitTask(secureElement().readLastInvoiceFromCard(), timeout);
    EXPECT_EQ(last.totalCounter, signed_.totalCounter);
    EXPECT_EQ(last.signature, signed_.signature);

    harness().card().scriptStatus(0x13, 0x6301, 2);
    harness().card().clearLog();
    EXPECT_EQ(protocolCodeOf(secureElement().signInvoice(saleRequest())), ResponseCode::pinCodeRequired);
    EXPECT_EQ(loggedIns().size(), 6u);
}

TEST_F(SecureElementTest, twoOperationsAtOnceBothSucceed)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    harness().card().splitAnswers(64);
    auto both = [this]() -> QCoro::Task<bool> {
        QCoro::Task<SignInvoiceResult> sign = secureElement().signInvoice(saleRequest());
        QCoro::Task<SecureElement> read = secureElement().readSecureElement();
        const SignInvoiceResult signed_ = co_await std::move(sign);
        const SecureElement element = co_await std::move(read);
        co_return !signed_.signature.empty() && element.version == "3.2.2";
    };
    EXPECT_TRUE(awaitTask(both(), timeout));
}

TEST_F(SecureElementTest, auditEndsOnlyWithAValidProof)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    EXPECT_THROW(awaitTask(secureElement().startAudit(), timeout), GeneralException);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);

    const SecureElementService::AuditStart audit = awaitTask(secureElement().readAmountAndStartAudit(), timeout);
    const Bytes &request = audit.started;
    ASSERT_EQ(request.size(), 512u);
    EXPECT_EQ(protocolCodeOf(secureElement().endAudit(Bytes(256, 0x11))), ResponseCode::invalidAuditIdentification);
    awaitTask(secureElement().endAudit(backendSignature(request)), timeout);
    EXPECT_EQ(harness().card().state()["sum"], 0);
}

// The back-end test server answers a proof of audit the way the card accepts: a type-5 command,
// with the next online notification, whose payload ends the audit.
TEST_F(SecureElementTest, backEndTestServerAnswersTheProofOfAudit)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    const SecureElementService::AuditStart audit = awaitTask(secureElement().readAmountAndStartAudit(), timeout);
    const Bytes &request = audit.started;

    BackendServer server;
    const std::filesystem::path pki = korvena::testing::PcscHarness::testPkiDir();
    const TlsReply granted = tlsExchange(server.port(), {.path = "/api/v3/sdc/token", .clientCert = pki / "pki.pem",
                                                         .clientKey = pki / "pki.key.pem"});
    ASSERT_EQ(granted.status, 200);
    const std::vector<std::pair<std::string, std::string>> headers{
        {"TaxCoreAuthenticationToken", nlohmann::json::parse(granted.body).at("token").get<std::string>()}};
    auto proofOf = [&](std::int64_t sum) {
        return nlohmann::json{{"auditRequestPayload", base64Encode(request)},
                              {"limit", std::to_string(audit.amount.limit)},
                              {"sum", std::to_string(sum)}}
            .dump();
    };
    // A sum other than the one inside the card's answer is refused.
    EXPECT_EQ(tlsExchange(server.port(), {.method = "POST", .path = "/api/v3/sdc/audit-proof", .headers = headers,
                                          .body = proofOf(audit.amount.sum + 1)})
                  .status,
              400);
    const std::string proof = proofOf(audit.amount.sum);
    ASSERT_EQ(tlsExchange(server.port(), {.method = "POST", .path = "/api/v3/sdc/audit-proof", .headers = headers,
                                          .body = proof})
                  .status,
              200);
    const TlsReply status = tlsExchange(server.port(), {.method = "PUT", .path = "/api/v3/sdc/status",
                                                        .headers = headers, .body = "\"true\""});
    const nlohmann::json commands = nlohmann::json::parse(status.body);
    ASSERT_EQ(commands.size(), 1u) << status.body;
    EXPECT_EQ(commands[0]["type"], 5);
    const std::optional<Bytes> answer = base64Decode(commands[0]["payload"].get<std::string>());
    ASSERT_TRUE(answer);
    awaitTask(secureElement().endAudit(*answer), timeout);
    EXPECT_EQ(harness().card().state()["sum"], 0);
}

TEST_F(SecureElementTest, forwardsDirectivesInOrder)
{
    awaitTask(cardReader().start(), timeout);
    Command first;
    first.commandId = "c-1";
    first.payload = "{\"a\":1}";
    Command second = first;
    second.commandId = "c-2";
    harness().card().scriptStatus(0x40, 0x6A80);
    harness().card().clearLog();
    const std::vector<CommandExecutionStatus> statuses =
        awaitTask(secureElement().forwardCommand({first, second}), timeout);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].commandId, "c-1");
    EXPECT_FALSE(statuses[0].success);
    EXPECT_TRUE(statuses[1].success);
    // Each directive is an operation of its own: select, directive.
    EXPECT_EQ(loggedIns(), (std::vector<int>{0xA4, 0x40, 0xA4, 0x40}));
}

TEST_F(SecureElementTest, anEmptyListOfDirectivesNeedsNoCard)
{
    // A batch of the back end's without directives still hands the card its (empty) list.
    awaitTask(cardReader().start(), timeout);
    harness().card().remove();
    ASSERT_TRUE(harness().waitForCard(false));
    ASSERT_TRUE(processEventsUntil([] { return !cardReader().currentSession(); }));
    EXPECT_TRUE(awaitTask(secureElement().forwardCommand({}), timeout).empty());
}

// The plug-in reads its settings once, when the process's first fetch loads it.
void usePlugin()
{
    qputenv("KORVENA_PAVISE_PATH", PAVISE_PATH);
    qputenv("KORVENA_NET_TIMEOUT_S", "3");
    qputenv("KORVENA_CA_FILE", QByteArray::fromStdString((korvena::testing::PcscHarness::testPkiDir() / "ca.pem").string()));
}

TEST_F(SecureElementTest, tokenFetchFailureIsANetworkError)
{
    usePlugin();
    awaitTask(cardReader().start(), timeout);
    // Nothing listens on this loopback port: the plug-in's fetch fails and so does ours.
    EXPECT_EQ(protocolCodeOf(secureElement().fetchToken(u"https://127.0.0.1:9"_s, u"1234"_s)), ResponseCode::networkError);
}

// A fetch with the card's PIN runs; one with another PIN and one more with the card's wait. The
// card refuses the other PIN (its session ends, as for a refusal); the last waiter still takes
// the outcome of the fetch with its own PIN: the token, fetched once.
TEST_F(SecureElementTest, aTokenFetchThatWaitedTakesTheOutcomeOfTheFetchWithItsPinWhateverRanBetween)
{
    usePlugin();
    BackendServer server;
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    const QString url = QString::fromStdString(server.url());
    auto tokenOf = [](QCoro::Task<AuthToken> task) {
        try {
            return awaitTask(std::move(task), timeout).token;
        } catch (const std::exception &e) {
            return "failed: " + std::string(e.what());
        }
    };
    auto first = secureElement().fetchToken(url, u"1234"_s);
    auto other = secureElement().fetchToken(url, u"4321"_s);
    auto again = secureElement().fetchToken(url, u"1234"_s);
    EXPECT_EQ(tokenOf(std::move(first)), "test-access-token");
    EXPECT_EQ(protocolCodeOf(std::move(other)), ResponseCode::networkError);
    EXPECT_EQ(tokenOf(std::move(again)), "test-access-token");
    EXPECT_EQ(server.requestsTo("token").size(), 1u);
    // Only the other PIN cost a try.
    EXPECT_EQ(harness().card().state()["pinTriesLeft"], 4);
}

TEST_F(SecureElementTest, twoSigningsAreServedAsWholeOperationsInTheOrderAsked)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    // Every signed answer comes in 61xx parts: an exchange is only whole with all its GET RESPONSE rounds.
    harness().card().splitAnswers(64);
    harness().card().clearLog();
    auto both = [this]() -> QCoro::Task<std::vector<std::int32_t>> {
        QCoro::Task<SignInvoiceResult> first = secureElement().signInvoice(saleRequest());
        QCoro::Task<SignInvoiceResult> second = secureElement().signInvoice(saleRequest());
        const SignInvoiceResult a = co_await std::move(first);
        const SignInvoiceResult b = co_await std::move(second);
        co_return std::vector<std::int32_t>{a.totalCounter, b.totalCounter};
    };
    const std::vector<std::int32_t> counters = awaitTask(both(), timeout);
    EXPECT_EQ(counters[1], counters[0] + 1);

    // The first signing's select, PIN check and signature, then the second's: nothing of one
    // comes between the exchanges of the other, so the second VERIFY follows the first one's answer.
    const auto log = harness().card().log();
    std::vector<int> commands;
    for (const auto &apdu : log) {
        if (apdu.command[1] != 0xC0)
            commands.push_back(apdu.command[1]);
    }
    EXPECT_EQ(commands, (std::vector<int>{0xA4, 0x11, 0x13, 0xA4, 0x11, 0x13}));
    // Nothing comes between a 61xx and its GET RESPONSE, and the first signature is whole (9000)
    // before the second SIGN INVOICE.
    for (std::size_t i = 1; i < log.size(); ++i) {
        const auto &previous = log[i - 1].answer;
        const bool continues = previous[previous.size() - 2] == 0x61;
        EXPECT_EQ(log[i].command[1] == 0xC0, continues) << "command " << i;
    }
}

TEST_F(SecureElementTest, aRememberedPinTheCardRefusesCostsOneTryAndIsForgotten)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    // The card's PIN changes behind our back: the remembered one is now wrong.
    harness().card().set("pin", "\"9999\"");
    struct RestorePin
    {
        korvena::testing::VirtualCardControl &card;
        ~RestorePin() { card.set("pin", "\"1234\""); }
    } restore{harness().card()};
    const std::optional<CardSession> sessionBefore = secureElement().cardSession();
    const int triesBefore = harness().card().state().value("pinTriesLeft", -1);
    harness().card().clearLog();
    auto four = [this]() -> QCoro::Task<std::vector<ResponseCode>> {
        std::vector<QCoro::Task<SignInvoiceResult>> signings;
        for (int i = 0; i < 4; ++i)
            signings.push_back(secureElement().signInvoice(saleRequest()));
        std::vector<ResponseCode> codes;
        for (QCoro::Task<SignInvoiceResult> &signing : signings) {
            try {
                (void)co_await std::move(signing);
                codes.push_back(ResponseCode::allOK);
            } catch (const ProtocolException &e) {
                codes.push_back(e.code());
            }
        }
        co_return codes;
    };
    // The first VERIFY is refused; the three queued behind it find no PIN and send nothing.
    EXPECT_EQ(awaitTask(four(), timeout), (std::vector<ResponseCode>{ResponseCode::pinNotOK, ResponseCode::pinCodeRequired,
                                                                     ResponseCode::pinCodeRequired, ResponseCode::pinCodeRequired}));
    int verifies = 0;
    for (const auto &apdu : harness().card().log())
        verifies += apdu.command[1] == 0x11;
    EXPECT_EQ(verifies, 1);
    EXPECT_EQ(harness().card().state().value("pinTriesLeft", -1), triesBefore - 1);
    EXPECT_FALSE(secureElement().secureElement() && secureElement().secureElement()->pin);

    // A refused remembered PIN may mean another card: the session ends and the card is read anew
    // before the PIN typed next goes to it.
    ASSERT_TRUE(processEventsUntil([&] { return cardReader().currentSession() && cardReader().currentSession() != sessionBefore; },
                                   timeout));
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"9999"_s), timeout), ResponseCode::pinOK);
    EXPECT_NO_THROW(awaitTask(secureElement().signInvoice(saleRequest()), timeout));
}

TEST_F(SecureElementTest, aReaderServiceThatStopsAnsweringFailsTheExchangeAndLetsTheNextRun)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    pcsc::CardWorker &worker = pcsc::CardWorker::instance();
    const std::chrono::milliseconds limit = worker.jobLimit();
    const int pcscd = harness().pcscdPid();
    struct Resume
    {
        pcsc::CardWorker &worker;
        std::chrono::milliseconds limit;
        int pid;
        ~Resume()
        {
            ::kill(pid, SIGCONT);
            worker.setJobLimit(limit);
        }
    } resume{worker, limit, pcscd};
    worker.setJobLimit(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(pcscd, SIGSTOP), 0);

    // The signing fails at its limit; the exchange waiting behind it at the session bound (twelve
    // limits), as pcscd keeps the card worker all along.
    auto both = [this]() -> QCoro::Task<std::string> {
        QCoro::Task<SignInvoiceResult> sign = secureElement().signInvoice(saleRequest());
        QCoro::Task<ApduResponse> next = cardReader().sendCommand(ApduCommands::seVersion());
        std::string outcome;
        try {
            co_await std::move(sign);
            outcome = "signed";
        } catch (const ProtocolException &e) {
            outcome = e.code() == ResponseCode::seCommunicationFailed ? "failed" : "other code";
        }
        try {
            co_await std::move(next);
            outcome += ", answered";
        } catch (const std::exception &e) {
            outcome += std::string(", ") + e.what();
        }
        co_return outcome;
    };
    EXPECT_EQ(awaitTask(both(), timeout),
              "failed, Exception: Failed to send command: no answer from PC/SC within 3600 ms");

    // Once pcscd answers again, so does the card: as soon as the exchange it hung in has returned.
    ASSERT_EQ(::kill(pcscd, SIGCONT), 0);
    worker.setJobLimit(limit);
    EXPECT_TRUE(processEventsUntil(
        [this] {
            try {
                return awaitTask(cardReader().sendCommand(ApduCommands::seVersion()), timeout).isSuccess();
            } catch (const std::exception &) {
                return false;
            }
        },
        timeout));
}

// A signing whose card answers past the time limit: its caller hears of the delay at the limit and
// still gets the signature; work asked meanwhile waits for its turn and reaches the card after the
// signing. A card that has not answered by the session bound ends its session.
TEST_F(SecureElementTest, aSigningPastTheTimeLimitRunsToItsEndAndACardThatNeverAnswersEndsItsSession)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    pcsc::CardWorker &worker = pcsc::CardWorker::instance();
    const std::chrono::milliseconds limit = worker.jobLimit();
    const std::shared_ptr<void> restore(nullptr, [&worker, limit](void *) {
        worker.setJobLimit(limit);
        harness().card().setPace(0, 0);
    });
    worker.setJobLimit(std::chrono::milliseconds(200));
    const int counter = harness().card().state().value("totalCounter", -1);

    // Past the limit, well before the session bound (12 limits).
    harness().card().setPace(0, 1000);
    harness().card().clearLog();
    int overdue = 0;
    QCoro::Task<SignInvoiceResult> slow = secureElement().signInvoice(saleRequest(), {}, [&overdue] { ++overdue; });
    ASSERT_TRUE(processEventsUntil([&] { return overdue == 1; }, timeout));
    QCoro::Task<ApduResponse> behind = cardReader().sendCommand(ApduCommands::seVersion());
    const SignInvoiceResult signature = awaitTask(std::move(slow), timeout);
    EXPECT_EQ(signature.totalCounter, counter + 1);
    EXPECT_EQ(overdue, 1);
    EXPECT_TRUE(awaitTask(std::move(behind), timeout).isSuccess());
    std::vector<int> commands;
    for (int ins : loggedIns()) {
        if (ins != 0xC0)
            commands.push_back(ins);
    }
    EXPECT_EQ(commands, (std::vector<int>{0xA4, 0x11, 0x13, 0x08}));

    // Never answering within the session bound: the signing fails and the card's session is over.
    std::vector<QString> removed;
    QObject context;
    cardReader().platform()->cardRemoved().listen(&context, [&](const QString &r) { removed.push_back(r); });
    harness().card().setPace(0, 4000);
    EXPECT_EQ(protocolCodeOf(secureElement().signInvoice(saleRequest(), {}, [] {})), ResponseCode::seCommunicationFailed);
    ASSERT_TRUE(processEventsUntil([&] { return !removed.empty(); }, timeout));
    EXPECT_EQ(removed, std::vector<QString>{readerName()});
    EXPECT_FALSE(cardReader().currentSession().has_value());

    // Once the card has answered, it is recognised again in a session of its own.
    harness().card().setPace(0, 0);
    EXPECT_TRUE(processEventsUntil(
        [this] {
            try {
                return awaitTask(cardReader().sendCommand(ApduCommands::seVersion()), timeout).isSuccess();
            } catch (const std::exception &) {
                return false;
            }
        },
        timeout));
    EXPECT_TRUE(cardReader().currentSession().has_value());
}

TEST_F(SecureElementTest, anotherThreadsCardWorkInItsTurnNeverComesBetweenASigningsExchanges)
{
    awaitTask(cardReader().start(), timeout);
    awaitTask(secureElement().readSecureElement(), timeout);
    ASSERT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
    // As the plug-in does on its own thread: select the card's other applet and check the PIN,
    // each exchange on a connection of its own, inside a turn of the card worker.
    const Bytes selectOther{0x00, 0xA4, 0x04, 0x00, 0x0B, 0xA0, 0x00, 0x00, 0x03, 0x97, 0x42,
                            0x54, 0x46, 0x59, 0x00, 0x09};
    const Bytes verifyOther{0x00, 0x20, 0x00, 0x80, 0x04, '1', '2', '3', '4'};
    const QString reader = readerName();
    std::atomic<bool> stop{false};
    std::atomic<int> turns{0};
    std::thread other([&] {
        while (!stop) {
            const std::unique_ptr<pcsc::CardWorker::Turn> turn = pcsc::CardWorker::instance().takeTurn();
            for (const Bytes &apdu : {selectOther, verifyOther}) {
                const pcsc::Context context;
                const pcsc::Card card(context, reader);
                (void)card.transmit(apdu);
            }
            ++turns;
        }
    });
    auto signings = [this]() -> QCoro::Task<int> {
        int signedCount = 0;
        for (int i = 0; i < 30; ++i) {
            std::vector<QCoro::Task<SignInvoiceResult>> running;
            for (int j = 0; j < 4; ++j)
                running.push_back(secureElement().signInvoice(saleRequest()));
            for (QCoro::Task<SignInvoiceResult> &task : running) {
                const SignInvoiceResult result = co_await std::move(task);
                signedCount += result.signature.empty() ? 0 : 1;
            }
        }
        co_return signedCount;
    };
    int signedCount = 0;
    EXPECT_NO_THROW(signedCount = awaitTask(signings(), std::chrono::seconds(120)));
    stop = true;
    other.join();
    EXPECT_EQ(signedCount, 120);
    EXPECT_GT(turns.load(), 0);
}
