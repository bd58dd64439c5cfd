/*
 * Drives the program from card insertion through PIN entry to a stored test invoice and checks the
 * answers, the app state, the progress updates and the files. InitializerTest refills the registry
 * for each test and collects the updates; the card folder has to be seeded before the insertion,
 * and the insertion comes before the PIN. State changes arrive through the event loop, so settle
 * comes before reading the state. The tests without the fixture cover the PIN request's body, its
 * error replies and the shutdown.
 */
#include "card/card_fixture.h"
#include "fiscal/fiscal_fixture.h"

#include "data/app_state_manager.h"
#include "models/exceptions/app_exception.h"
#include "server/api_routes.h"
#include "server/status_controller.h"
#include "services/taxcore/env_service.h"
#include "services/initializer.h"
#include "services/taxcore/invoice_service.h"
#include "services/progress_service.h"
#include "services/system/error_log_service.h"
#include "services/system/file_service.h"
#include "services/system/log_rotation_service.h"
#include "services/time_service.h"
#include "support/korvena_program.h"
#include "utils/date_time.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::processEventsUntil;

namespace {

constexpr std::chrono::seconds cardWait{20};

// Card insertion starts the local API and the lifecycle log; in this program they stay on
// loopback: a port of our own, no outside reachability probe and no outside time servers.
class LoopbackOnly : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Any free port: the server binds what the system gives it.
        qputenv("KORVENA_PORT", "0");
        qputenv("KORVENA_PROBE_HOST", "localhost");
        qputenv("KORVENA_NTP_SERVERS", "127.0.0.1:1");
    }
};
// The constant is there for its initialiser, which registers the environment before main runs;
// nothing reads it. The test framework owns and deletes the object, and calls its SetUp once
// before the first test, so the variables hold for every test linked into the program.
[[maybe_unused]] const ::testing::Environment *const loopbackOnly =
    ::testing::AddGlobalTestEnvironment(new LoopbackOnly);

// Insertion and PIN entry through the real card reader service, pcscd and the virtual card.
class InitializerTest : public test::CardFixture
{
protected:
    void SetUp() override
    {
        test::CardFixture::SetUp();
        // Empties the registry before it is filled anew. The two services below must be registered
        // before setupServiceLocator, because the first registration of a type holds.
        awaitTask(serviceLocator().reset({}));
        serviceLocator().registerFactory<SecureStorageService>(
            u"SecureStorageService"_s, [this] { return std::make_shared<SecureStorageService>(m_storage); });
        // The measuring function answers with a fixed value instead of asking a server, so the
        // time check before signing does not depend on the network. It captures nothing, which
        // leaves its coroutine with no reference that could go stale.
        serviceLocator().registerLazySingleton<TimeService>(u"TimeService"_s, [] {
            return std::make_shared<TimeService>(QList<NtpServer>{{u"127.0.0.1"_s, 123}},
                                                 [](NtpServer) -> QCoro::Task<SntpMeasurement> {
                                                     co_return SntpMeasurement{0, 1000};
                                                 });
        });
        setupServiceLocator();
        AppStateManager::instance().completeReset();
        AppStateManager::instance().reinitializeProgressListener();
        m_progress = serviceLocator().get<ProgressService>()->progressUpdates().listen(
            &m_context, [this](const ProgressUpdate &update) { updates.push_back(update); });
    }
    void TearDown() override
    {
        // Cancelled first: the listener writes into this object, and nothing reported while the
        // base class takes the rest down should reach it.
        m_progress.cancel();
        test::CardFixture::TearDown();
    }

    // These look the service up on each call and so follow a registry reset; do not keep their
    // references across one.
    static EnvService &env() { return *serviceLocator().get<EnvService>(); }
    static Initializer &initializer() { return *serviceLocator().get<Initializer>(); }
    static const AppState &state() { return AppStateManager::instance().state(); }
    // Runs the event loop until no state change is waiting. The outcome of the wait is not
    // checked, so a change that never arrives shows only in the expectations that follow.
    static void settle()
    {
        processEventsUntil([] { return !AppStateManager::instance().hasPendingState(); });
    }

    // The files the back end leaves behind, in the folder the card will get.
    static QString seedCardFolder()
    {
        const SecureElement element = test::FiscalTest::testSecureElement();
        const std::string uid = *element.certData.serialNumber;
        // The card folder is named after the certificate's serial number, so the environment made
        // from the test certificate lands in the folder the insertion will pick, provided the
        // virtual card carries the same certificate.
        EXPECT_TRUE(awaitTask(env().initEnvironment(element.certData.host(), uid)));
        const QString uidFolder = QFileInfo(*env().findAppFile(ConfigFileType::env)).absolutePath();
        test::FiscalTest::seedEnvParameters(uidFolder, uid);
        test::FiscalTest::seedTaxRates(uidFolder, uid, test::FiscalTest::sampleRatesJson());
        // Forgets the environment but leaves the files: insertCard waits for hasEnvironment, which
        // has to come true through the insertion and not through this preparation.
        env().reset();
        return uidFolder;
    }

    // Insertion as the card reader service sees it; returns once the card has been read.
    static void insertCard()
    {
        awaitTask(cardReader().start(), cardWait);
        // The version shows that the card was read, and the environment that its folder is in use.
        // A failed assertion leaves only this function, so the test itself goes on.
        ASSERT_TRUE(processEventsUntil([] { return state().seVersion.has_value() && env().hasEnvironment(); },
                                       cardWait));
        settle();
    }


    std::vector<ProgressUpdate> updatesOf(const QString &operationId)
    {
        // The condition never holds, so this runs the event loop for the full 100 ms. Updates that
        // come late are thereby counted, which gives the checks for an exact number or for none
        // their meaning.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        std::vector<ProgressUpdate> found;
        for (const ProgressUpdate &update : updates)
            if (update.operationId == operationId)
                found.push_back(update);
        return found;
    }
    static std::vector<QString> messages(const std::vector<ProgressUpdate> &list)
    {
        std::vector<QString> texts;
        for (const ProgressUpdate &update : list)
            texts.push_back(update.message);
        return texts;
    }

    std::vector<ProgressUpdate> updates;

private:
    QObject m_context;
    Subscription m_progress;
};

const QString cardInitialization = u"card_initialization"_s;

} // namespace

TEST_F(InitializerTest, InsertionPreparesTheCardFolderAndTheOfflineEnvironment)
{
    insertCard();
    const SecureElement &element = *secureElement().secureElement();
    const QString uidFolder = env().currentEnv().uidFolder;
    EXPECT_EQ(QFileInfo(uidFolder).fileName().toStdString(), *element.certData.serialNumber);
    for (const char *folder : {"outbox", "sent", "response", "bad", "trash"})
        EXPECT_TRUE(QFileInfo(uidFolder + u"/"_s + QString::fromLatin1(folder)).isDir()) << folder;
    for (const ConfigFileType type : {ConfigFileType::env, ConfigFileType::rates})
        EXPECT_TRUE(env().findAppFile(type).has_value());

    // Nothing from the back end yet: the card is present but neither initialised nor configured.
    EXPECT_TRUE(state().isCardPresent);
    EXPECT_FALSE(state().isInitialized);
    EXPECT_FALSE(state().isConfigured);
    EXPECT_FALSE(state().isPinEntered);
    EXPECT_EQ(state().seVersion, QString::fromStdString(element.version));
    EXPECT_EQ(state().amount, QString::fromStdString(element.amountStatus.displayText()));
    ASSERT_TRUE(state().seCertInfo);
    EXPECT_EQ(state().seCertInfo->serialNumber, element.certData.serialNumber);

    // The lifecycle entry of the insertion.
    auto lifecycle = awaitTask(serviceLocator().getAsync<LogRotationService>());
    const QString logFile = lifecycle->logFolder() + u"/"_s + LogRotationService::fileNameFor(QDate::currentDate());
    // The entry may be written after the state has settled. Until the file exists readFile gives
    // an empty text, and the wait goes on.
    ASSERT_TRUE(processEventsUntil([&] { return test::FiscalTest::readFile(logFile).contains(u"Application initialized"_s); },
                                   cardWait));
    EXPECT_TRUE(test::errorLogEntries("INITIALIZATION_ERROR").empty());
}

TEST_F(InitializerTest, PinEntryCompletesTheOfflineInitialisation)
{
    seedCardFolder();
    insertCard();
    // The seeded files alone make the card initialised. Configured takes the PIN as well: neither
    // the files without a PIN, here, nor a PIN without the files, in the next test, are enough.
    EXPECT_TRUE(state().isInitialized);
    EXPECT_FALSE(state().isConfigured);

    EXPECT_EQ(awaitTask(initializer().initialize(u"1234"_s), cardWait), ResponseCode::allOK);
    const std::vector<ProgressUpdate> steps = updatesOf(cardInitialization);
    EXPECT_EQ(messages(steps), (std::vector<QString>{u"Reading card information..."_s, u"Verifying PIN..."_s,
                                                     u"Loading local configuration..."_s,
                                                     u"Card initialized successfully"_s}));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().operation, LoadingOperation::cardInitialization);
    EXPECT_TRUE(steps.back().success);
    EXPECT_FALSE(steps.back().isActive);

    settle();
    EXPECT_TRUE(state().isPinEntered);
    EXPECT_TRUE(state().isInitialized);
    EXPECT_TRUE(state().isConfigured);
    EXPECT_TRUE(env().isConfigured());

    // Once valid, only the verified PIN opens the device, and the card is not asked again.
    harness().card().clearLog();
    updates.clear();
    EXPECT_EQ(awaitTask(initializer().initialize(u"1234"_s), cardWait), ResponseCode::allOK);
    EXPECT_EQ(awaitTask(initializer().initialize(u"5678"_s), cardWait), ResponseCode::pinNotOK);
    EXPECT_TRUE(harness().card().log().empty());
    // In a valid environment even the refused PIN reports no progress; before that, a refusal
    // reports two updates, as the next test shows.
    EXPECT_TRUE(updatesOf(cardInitialization).empty());
    settle();
    EXPECT_TRUE(state().isConfigured);
}

TEST_F(InitializerTest, WrongPinThenAnotherPinAfterTheVerifiedOne)
{
    insertCard();
    EXPECT_EQ(awaitTask(initializer().initialize(u"9999"_s), cardWait), ResponseCode::pinNotOK);
    std::vector<ProgressUpdate> steps = updatesOf(cardInitialization);
    ASSERT_FALSE(steps.empty());
    EXPECT_FALSE(steps.back().success);
    // The same 2100 that the PIN endpoint sends in its body for a refused PIN.
    EXPECT_EQ(steps.back().message, u"PIN verification failed (2100)"_s);
    settle();
    EXPECT_FALSE(state().isPinEntered);

    // Accepted by the card, but the environment is not valid yet (nothing from the back end).
    EXPECT_EQ(awaitTask(initializer().initialize(u"1234"_s), cardWait), ResponseCode::allOK);
    settle();
    EXPECT_TRUE(state().isPinEntered);
    EXPECT_FALSE(state().isConfigured);

    // Another PIN than the one the card accepted: refused without asking the card.
    harness().card().clearLog();
    updates.clear();
    EXPECT_EQ(awaitTask(initializer().initialize(u"4321"_s), cardWait), ResponseCode::pinNotOK);
    EXPECT_TRUE(harness().card().log().empty());
    steps = updatesOf(cardInitialization);
    // One update opens the operation and the other closes it as failed. The clearing above keeps
    // the two earlier attempts out of the count.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps.back().message, u"PIN verification failed (2100)"_s);
    EXPECT_FALSE(steps.back().success);
}

TEST_F(InitializerTest, CardWithoutSecureElementDataIsOneInitialisationError)
{
    // Has to be scripted before the start, as the reader service reads the card from then on.
    for (const int ins : {0x08, 0x14, 0x04})
        harness().card().scriptStatus(ins, 0x6A88, 10);
    awaitTask(cardReader().start(), cardWait);
    std::vector<ErrorLogEntry> found;
    // The condition stores each poll in found, so the checks below look at the very entries that
    // ended the wait.
    ASSERT_TRUE(processEventsUntil([&] { return !(found = test::errorLogEntries("INITIALIZATION_ERROR")).empty(); }, cardWait));
    settle();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().errorCode, "2220");
    EXPECT_TRUE(found.front().message.starts_with("Card initialization failed: ")) << found.front().message;
    EXPECT_FALSE(state().isCardPresent);
    EXPECT_FALSE(state().isInitialized);
    EXPECT_FALSE(state().isConfigured);
    EXPECT_FALSE(state().isPinEntered);
    EXPECT_FALSE(env().hasEnvironment());
    // Without an environment the call throws instead of returning a code; the endpoint turns this
    // into a 500 reply, as MalformedPinsNeverReachTheInitialisation checks.
    EXPECT_THROW((void)awaitTask(initializer().initialize(u"1234"_s)), GeneralException);
}

TEST_F(InitializerTest, TestInvoiceIsFiscalizedAndStored)
{
    const QString uidFolder = seedCardFolder();
    insertCard();
    ASSERT_EQ(awaitTask(initializer().initialize(u"1234"_s), cardWait), ResponseCode::allOK);
    // Lets the time service work from the fixed measurement of SetUp before fiscalization checks
    // the clock offset.
    awaitTask(serviceLocator().get<TimeService>()->initialize());
    updates.clear();

    const InvoiceResult result = awaitTask(InvoiceService::instance().createTestInvoice(), cardWait);
    EXPECT_TRUE(result.invoiceNumber.starts_with("KVTS0001-KVTS0001-")) << result.invoiceNumber;
    const QStringList stored = QDir(uidFolder + u"/response"_s).entryList(QDir::Files);
    ASSERT_EQ(stored.size(), 1);
    // The response file is named by the request ID, here 32 characters, plus the 5 of .json, which
    // makes 37. The outbox file below goes by the invoice number instead.
    EXPECT_EQ(stored.front().size(), 32 + 5) << stored.front().toStdString();
    EXPECT_TRUE(QFileInfo::exists(uidFolder + u"/outbox/"_s + QString::fromStdString(result.invoiceNumber) + u".json"_s));

    const std::vector<ProgressUpdate> steps = updatesOf(u"test_invoice"_s);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps.front().operation, LoadingOperation::invoiceSigning);
    EXPECT_EQ(steps.front().message, u"Creating test invoice..."_s);
    EXPECT_FALSE(steps.front().canCancel);
    EXPECT_TRUE(steps.back().success);
}

// No card is inserted. The caller gets the exception, and the progress still ends with a failed
// update.
TEST_F(InitializerTest, TestInvoiceWithoutEnvironmentFails)
{
    EXPECT_THROW((void)awaitTask(InvoiceService::instance().createTestInvoice()), GeneralException);
    const std::vector<ProgressUpdate> steps = updatesOf(u"test_invoice"_s);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_FALSE(steps.back().success);
    EXPECT_EQ(steps.back().message, u"Test invoice creation failed"_s);
}

TEST_F(InitializerTest, PinEndpointAnswersTheCodeInItsBody)
{
    seedCardFolder();
    insertCard();
    // Through the program's own router, as the server hands it the request.
    const std::shared_ptr<const Router> router = getAppRouter(ApiHandlers::controllers());
    auto post = [&router](const QByteArray &body) {
        ApiRequest request;
        request.method = "POST";
        request.relativePath = u"api/v3/pin"_s;
        request.body = body;
        const RouteResult reply = awaitTask(router->handle(request), cardWait);
        return reply.value_or(ApiResponse{});
    };
    ApiResponse reply = post(R"({"pin":"1234"})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("0100")");
    reply = post("12-34");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("0100")");
    reply = post(R"({"pin":5678})");
    // A refused PIN is a 200 as well, so the client has to read the code in the body. A malformed
    // PIN gives 400 and a missing environment 500, as tested below.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"("2100")");
}

// An object is read by its pin field, as text or number; a null or absent field gives no value. In
// the other bodies the digits are gathered, so [1,2,3,4] becomes 1234, and an empty body gives an
// empty text, not a missing one. The length is not judged here: 12345 passes through.
TEST(PinBody, DigitsOfThePin)
{
    struct Case
    {
        QByteArray body;
        std::optional<QString> pin;
    };
    for (const Case &c : std::vector<Case>{{R"({"pin":"1234"})", u"1234"_s},
                                           {R"({"pin":1234})", u"1234"_s},
                                           {"1234", u"1234"_s},
                                           {"12-34", u"1234"_s},
                                           {R"("12 34")", u"1234"_s},
                                           {R"([1,2,3,4])", u"1234"_s},
                                           {R"({"pin":""})", u""_s},
                                           {R"({"pin":null})", std::nullopt},
                                           {R"({"code":"1234"})", std::nullopt},
                                           {"", u""_s},
                                           {R"({"pin":"12345"})", u"12345"_s}}) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(StatusController::pinFromBody(c.body), c.pin);
    }
}

// An empty PIN and a missing one get the same reply, though pinFromBody tells them apart. A wrong
// length has two texts: the short one in message, the full rule in modelState.
TEST(PinBody, MalformedPinsNeverReachTheInitialisation)
{
    test::TemporaryHome home;
    setupServiceLocator();
    struct Case
    {
        QByteArray body;
        const char *error;
        const char *message;
    };
    for (const Case &c : std::vector<Case>{{R"({"pin":""})", "PIN is required", "PIN is required"},
                                           {R"({"pin":null})", "PIN is required", "PIN is required"},
                                           {R"({"other":1})", "PIN is required", "PIN is required"},
                                           {"", "PIN is required", "PIN is required"},
                                           {R"({"pin":"12345"})", "PIN must be exactly 4 digits (0-9)", "Invalid PIN format"},
                                           {R"({"pin":"123"})", "PIN must be exactly 4 digits (0-9)", "Invalid PIN format"}}) {
        SCOPED_TRACE(c.body.toStdString());
        ApiRequest request;
        request.body = c.body;
        const ApiResponse reply = awaitTask(StatusController::verifyPin(request));
        EXPECT_EQ(reply.status, 400);
        const Json body = parseJson(reply.body.toStdString());
        EXPECT_EQ(body["message"], c.message);
        EXPECT_EQ(writeJson(body["modelState"]), writeJson(Json::array({Json{{"property", "pin"}, {"errors", {c.error}}}})));
    }
    // A well-formed PIN does reach it: without a card there is no environment.
    ApiRequest request;
    request.body = "1234";
    const ApiResponse reply = awaitTask(StatusController::verifyPin(request));
    EXPECT_EQ(reply.status, 500);
    EXPECT_TRUE(reply.body.contains("Env is not initialized")) << reply.body.toStdString();
    // There is no fixture to do this, and it must happen before home is destroyed at the end of
    // the scope.
    awaitTask(resetServiceLocator());
}

TEST(InitializerShutdown, WritesTheShutdownEntryAndResetsTheState)
{
    test::TemporaryHome home;
    setupServiceLocator();
    auto lifecycle = awaitTask(serviceLocator().getAsync<LogRotationService>());
    const QString logFile = lifecycle->logFolder() + u"/"_s + LogRotationService::fileNameFor(QDate::currentDate());
    AppStateUpdate update;
    update.isCardPresent = true;
    update.isPinEntered = true;
    AppStateManager::instance().updateAppState(update);
    processEventsUntil([] { return !AppStateManager::instance().hasPendingState(); });
    // Makes sure the flag was really set, without which finding it false at the end would show
    // nothing.
    ASSERT_TRUE(AppStateManager::instance().state().isPinEntered);

    // The restart's disposal walk runs it first.
    awaitTask(resetServiceLocator());
    // The final line break is trimmed because it would make the last piece empty. The last line is
    // the entry written during the reset, whatever was logged before it.
    const Json entry = parseJson(test::FiscalTest::readFile(logFile).trimmed().split(u'\n').last().toStdString());
    EXPECT_EQ(entry["message"], "Application shutdown initiated");
    EXPECT_EQ(entry["level"], "warning");
    EXPECT_TRUE(entry["metadata"].contains("reason"));
    EXPECT_TRUE(DateTime::tryParse(entry["metadata"]["timestamp"].get<std::string>()).has_value());
    EXPECT_FALSE(AppStateManager::instance().state().isPinEntered);
    EXPECT_FALSE(AppStateManager::instance().state().isCardPresent);
}
