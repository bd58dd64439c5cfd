#include "card/card_fixture.h"
#include "fiscal/fiscal_fixture.h"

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

constexpr std::chrono::seconds timeout{20};

// The invoice road through pcscd and the virtual card, with a time service whose one server
// answers with a chosen offset.
class FiscalizationTest : public test::CardFixture
{
protected:
    void SetUp() override
    {
        test::CardFixture::SetUp();
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(
            u"SecureStorageService"_s, [this] { return std::make_shared<SecureStorageService>(m_storage); });
        // The card is configured step by step below, not by the insertion.
        test::CardOnlyInitializer::registerIt();
        serviceLocator().registerLazySingleton<TimeService>(u"TimeService"_s, [this] {
            return std::make_shared<TimeService>(QList<NtpServer>{{u"127.0.0.1"_s, 123}},
                                                 [this](NtpServer) -> QCoro::Task<SntpMeasurement> {
                                                     co_return SntpMeasurement{offset, 1000};
                                                 });
        });
        setupServiceLocator();
    }

    EnvService &env() { return *serviceLocator().get<EnvService>(); }

    // Insertion, the back end's files, PIN entry: a configured card.
    QString configureCard()
    {
        awaitTask(cardReader().start(), timeout);
        const SecureElement element = awaitTask(secureElement().readSecureElement(), timeout);
        EXPECT_EQ(awaitTask(secureElement().verifyPin(u"1234"_s), timeout), ResponseCode::pinOK);
        EXPECT_TRUE(awaitTask(env().initEnvironment(element.certData.host(), *element.certData.serialNumber)));
        const QString envFile = *env().findAppFile(ConfigFileType::env);
        const QString uidFolder = QFileInfo(envFile).absolutePath();
        test::FiscalTest::seedEnvParameters(uidFolder, *element.certData.serialNumber);
        test::FiscalTest::seedTaxRates(uidFolder, *element.certData.serialNumber, test::FiscalTest::sampleRatesJson());
        const RsaPublicKey key = awaitTask(secureElement().exportTaxCorePublicKey(), timeout);
        awaitTask(env().configureOffline(key, *secureElement().secureElement()), timeout);
        (void)env().findTaxConfig();
        EXPECT_TRUE(env().isConfigured());
        awaitTask(serviceLocator().get<TimeService>()->initialize());
        return uidFolder;
    }
    std::vector<ErrorLogEntry> entries(const std::string &category)
    {
        auto log = awaitTask(serviceLocator().getAsync<ErrorLogService>());
        std::vector<ErrorLogEntry> found;
        for (ErrorLogEntry &entry : awaitTask(log->getLogsForDate(QDate::currentDate())))
            if (entry.category == category)
                found.push_back(std::move(entry));
        return found;
    }

    std::int64_t offset = 0;
};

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
    EXPECT_TRUE(entries("INVOICE_REQUEST_FAILED").empty());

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
    ASSERT_EQ(entries("FISCALIZATION_ERROR").size(), 1u);
    const std::vector<ErrorLogEntry> failed = entries("INVOICE_REQUEST_FAILED");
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
        EXPECT_EQ(entries("INVOICE_REQUEST_FAILED").size(), 1u);
        EXPECT_EQ(entries("INVOICE_REQUEST_FAILED")[0].message, "Invoice fiscalization failed: " + e.toString());
    }
    EXPECT_TRUE(QDir(uidFolder + u"/outbox"_s).isEmpty());
}
