#include "fiscal/configured_card_fixture.h"

#include "models/exceptions/protocol_exception.h"
#include "models/taxcore/audit_package.h"
#include "services/env_service.h"
#include "services/invoice_service.h"
#include "services/system/error_log_service.h"
#include "services/time_service.h"
#include "utils/base64.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;

namespace {

using FiscalizationTest = test::ConfiguredCardTest;
constexpr std::chrono::seconds timeout = test::ConfiguredCardTest::timeout;

Bytes decoded(const std::string &text)
{
    return base64Decode(text).value_or(Bytes{});
}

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
    const Bytes plain = Fixture::aesDecrypt(decoded(package.payload), Fixture::backendDecrypt(decoded(package.key)),
                                            Fixture::backendDecrypt(decoded(package.iv)));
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
