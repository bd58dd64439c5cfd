#include "fiscal/configured_card_fixture.h"

#include "models/exceptions/protocol_exception.h"
#include "models/taxcore/audit_package.h"
#include "services/taxcore/env_service.h"
#include "services/taxcore/invoice_service.h"
#include "services/store/invoice_store.h"
#include "services/store/signing_journal.h"
#include "services/store/signing_recovery.h"
#include "services/system/error_log_service.h"
#include "services/time_service.h"
#include "utils/base64.h"
#include "models/data/signing_intent.h"
#include "models/se/sign_invoice_result.h"
#include "support/sale_sign_request.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

#include <future>
#include <utility>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

using FiscalizationTest = test::ConfiguredCardTest;
constexpr std::chrono::seconds timeout = test::ConfiguredCardTest::timeout;

using Fixture = test::FiscalTest;

} // namespace

TEST_F(FiscalizationTest, SignedInvoiceIsStoredWithItsPackageBeforeTheResultReturns)
{
    const QString uidFolder = configureCard();
    const InvoiceRequest request = Fixture::sampleInvoice("unused").request;
    const InvoiceResult result = awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "req-card-1"), timeout);
    EXPECT_TRUE(result.invoiceNumber.starts_with("KVTS0001-KVTS0001-")) << result.invoiceNumber;
    EXPECT_EQ(result.totalAmount, 110.02);
    EXPECT_FALSE(result.signature.empty());

    // On disk already, without waiting for anything.
    const QString stored = Fixture::readFile(uidFolder + u"/response/req-card-1.json"_s);
    EXPECT_EQ(writeJson(parseJson(stored.toStdString())["result"]), writeJson(result.toJson()));
    const AuditPackage package = AuditPackage::fromJson(parseJson(
        Fixture::readFile(uidFolder + u"/outbox/"_s + QString::fromStdString(result.invoiceNumber) + u".json"_s)
            .toStdString()));
    const Bytes plain = Fixture::aesDecrypt(test::decoded(package.payload), Fixture::backendDecrypt(test::decoded(package.key)),
                                            Fixture::backendDecrypt(test::decoded(package.iv)));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), stored.toStdString());
    EXPECT_TRUE(test::errorLogEntries("INVOICE_REQUEST_FAILED").empty());

    // The card has counted the invoice: once its amount is read back, the status asks for an audit.
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return env().currentEnv().secureElement.amountStatus.sum > 0; }, timeout));

    // The card tells the same invoice, and the status names it.
    const InvoiceResult fromCard = awaitTask(InvoiceService::instance().getLastSignedInvoiceFromCard(), timeout);
    EXPECT_EQ(fromCard.invoiceNumber, result.invoiceNumber);
    EXPECT_EQ(fromCard.messages, "Read from card");
    const Status status = awaitTask(env().readStatus(), timeout);
    EXPECT_EQ(status.lastInvoiceNumber, result.invoiceNumber);
    EXPECT_FALSE(status.isPinRequired);
    EXPECT_EQ(status.mssc, (std::vector<std::string>{"0000"}));
    EXPECT_TRUE(status.auditRequired);
    EXPECT_EQ(status.gsc, (std::vector<int>{1400}));
}

// What the journal keeps of a signing makes, through the one road from a signing to an invoice,
// the very bytes that were stored at once: a signing completed after a stop is stored as it would
// have been.
TEST_F(FiscalizationTest, TheSigningJournalHoldsWhatTheStoredInvoiceIsMadeOf)
{
    const QString uidFolder = configureCard();
    struct Case { std::optional<std::string> language; std::optional<std::string> omitQRCode; };
    int n = 0;
    for (const Case &c : {Case{std::nullopt, std::nullopt}, Case{"sr-Cyrl-RS", std::nullopt}, Case{"en-US", "1"}}) {
        SCOPED_TRACE(c.language.value_or("no language"));
        InvoiceRequest request = Fixture::sampleInvoice("unused").request;
        request.language = c.language;
        InvoiceOptions options;
        options.omitQRCodeGen = c.omitQRCode;
        request.options = options;
        const std::string requestId = "req-journal-" + std::to_string(++n);
        const InvoiceResult result = awaitTask(InvoiceService::instance().fiscalizeInvoice(request, requestId), timeout);
        const QString stored = Fixture::readFile(uidFolder + u"/response/"_s + QString::fromStdString(requestId) + u".json"_s);

        std::optional<SigningIntent> intent;
        std::optional<Bytes> answer;
        QFile journal(SigningJournal::of(uidFolder)->path());
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        for (const QByteArray &line : journal.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            // Read back as the next start reads it.
            const Json record = parseJson(line.toStdString());
            if (record.contains("intent") && record["intent"]["requestId"] == requestId)
                intent = SigningIntent::fromJson(record["intent"]);
            else if (intent && record.contains("answer") && record["answer"]["entryId"] == intent->entryId)
                answer = base64Decode(record["answer"]["data"].get<std::string>());
        }
        ASSERT_TRUE(intent && answer);

        const SignInvoiceResult signing = SignInvoiceResult::buildFrom(intent->taxGroupRevision, *answer, intent->taxCategories);
        const Environment environment = intent->environment(uidFolder);
        const InvoiceService::SignedInvoice made = InvoiceService::assemble(intent->request, signing, environment);
        EXPECT_EQ(made.invoice.result.invoiceNumber, result.invoiceNumber);
        (void)awaitTask(InvoiceStore::instance().store(made.invoice, requestId + "-again", environment, made.imageUrl), timeout);
        EXPECT_EQ(Fixture::readFile(uidFolder + u"/response/"_s + QString::fromStdString(requestId) + u"-again.json"_s),
                  stored);
    }
}

TEST_F(FiscalizationTest, TheTimeGateRefusesBeforeAnyCardExchange)
{
    offset = 3'600'000'000;
    const QString uidFolder = configureCard();
    harness().card().clearLog();
    const InvoiceRequest request = Fixture::sampleInvoice("unused").request;
    EXPECT_THROW(awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "req-late"), timeout), GeneralException);
    EXPECT_TRUE(loggedIns().empty());
    ASSERT_EQ(test::errorLogEntries("FISCALIZATION_ERROR").size(), 1u);
    const std::vector<ErrorLogEntry> failed = test::errorLogEntries("INVOICE_REQUEST_FAILED");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].message.ends_with("Exception: Time synchronization error: Device time is off by 3600 seconds. "
                                            "Maximum allowed offset is 30 minutes"))
        << failed[0].message;
    EXPECT_TRUE(QDir(uidFolder + u"/response"_s).isEmpty());
}

TEST_F(FiscalizationTest, CardFailuresPassThroughAsTheirCodes)
{
    const QString uidFolder = configureCard();
    harness().card().scriptStatus(0x13, 0x6A80, 3);
    const InvoiceRequest request = Fixture::sampleInvoice("unused").request;
    try {
        (void)awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "req-bad"), timeout);
        FAIL() << "signed";
    } catch (const ProtocolException &e) {
        EXPECT_EQ(test::errorLogEntries("INVOICE_REQUEST_FAILED").size(), 1u);
        EXPECT_EQ(test::errorLogEntries("INVOICE_REQUEST_FAILED")[0].message, "Invoice fiscalization failed: " + e.toString());
    }
    EXPECT_TRUE(QDir(uidFolder + u"/outbox"_s).isEmpty());
}

// A start lists the stored invoices on the background thread, for seconds in a large folder. The
// card's last counter is in the journal, so the first sale after the start signs without that
// listing; a lookup of the stored invoices waits for it and then answers with the sale.
TEST_F(FiscalizationTest, TheFirstSaleAfterAStartDoesNotWaitForTheStoredInvoicesToBeListed)
{
    const QString uidFolder = configureCard();
    SigningJournal::of(uidFolder)->recordCounter(harness().card().state().value("totalCounter", std::int64_t(0)));
    // The background thread busy with earlier work: the listing stays queued until it goes on.
    struct HeldBackground
    {
        std::promise<void> release;
        bool released = false;
        HeldBackground() { backgroundPool()->start([held = release.get_future().share()] { held.wait(); }); }
        ~HeldBackground() { goOn(); }
        void goOn()
        {
            if (!std::exchange(released, true))
                release.set_value();
        }
    } background;

    auto last = std::make_shared<test::detail::Outcome<std::optional<Invoice>>>();
    test::detail::capture(InvoiceService::instance().getLastSignedInvoice(), last);
    const InvoiceRequest request = Fixture::sampleInvoice("unused").request;
    const InvoiceResult result = awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "req-first"), timeout);
    EXPECT_TRUE(QFileInfo::exists(uidFolder + u"/response/req-first.json"_s));
    EXPECT_FALSE(last->finished);

    background.goOn();
    ASSERT_TRUE(test::processEventsUntil([&] { return last->finished; }, timeout));
    ASSERT_FALSE(last->error);
    ASSERT_TRUE(last->result && *last->result);
    EXPECT_EQ((*last->result)->result.invoiceNumber, result.invoiceNumber);
}

// The journal of a card folder is new (lost, or set aside unreadable) and the stored invoices count
// higher than the card in the reader, which therefore did not sign them. The PIN entry's look at
// the card starts the journal from the stored counter, so the first sale after a start, which
// takes the counter from the journal, still refuses that card's signature as another card's.
TEST_F(FiscalizationTest, ANewJournalStartsFromTheStoredCounterWhenTheCardCountsLower)
{
    (void)configureCard();
    // The card has a last invoice to tell, signed beside any journal; then a new start.
    (void)awaitTask(secureElement().signInvoice(test::saleSignRequest(110.02, 18.3367, 4, 3)), timeout);
    const std::int64_t cardCounter = harness().card().state().value("totalCounter", std::int64_t(0));
    TearDown();
    SetUp();
    const QString uidFolder = configureCard();
    Invoice stored = Fixture::sampleInvoice("KVTS0001-KVTS0001-" + std::to_string(cardCounter + 50));
    stored.result.totalCounter = cardCounter + 50;
    Fixture::writeFile(uidFolder + u"/response/stored-before.json"_s, QByteArray::fromStdString(writeJson(stored.toJson())));

    awaitTask(SigningRecovery::settle(env().currentEnv(), true), timeout);
    EXPECT_EQ(SigningJournal::of(uidFolder)->highestCounter(), cardCounter + 50);
    const InvoiceRequest request = Fixture::sampleInvoice("unused").request;
    EXPECT_THROW((void)awaitTask(InvoiceService::instance().fiscalizeInvoice(request, "req-lower"), timeout),
                 ProtocolException);
    EXPECT_FALSE(QFileInfo::exists(uidFolder + u"/response/req-lower.json"_s));
}
