// Service restart with the real card path (isolated pcscd, virtual card), the real registry and
// the local HTTP server answering on loopback throughout.
#include "app/notification_badge_model.h"
#include "app/notifications/notifications_view_model.h"
#include "card/card_fixture.h"
#include "data/app_state_manager.h"
#include "fiscal/fiscal_fixture.h"
#include "models/exceptions/app_exception.h"
#include "server/background_service.h"
#include "server/sdc_server.h"
#include "services/taxcore/env_service.h"
#include "services/notification/notification_service.h"
#include "services/registry/service_restart_coordinator.h"
#include "services/time_service.h"
#include "services/mrc_service.h"
#include "support/fake_clock.h"
#include "support/http_client.h"
#include "utils/detached_task.h"

#include <QCoro/QCoroSignal>
#include "support/korvena_program.h"

#include <QFileInfo>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace korvena {
namespace {

using test::awaitTask;
using test::processEventsUntil;

// Bounds each wait on the card or the server; the restart itself is given 35 s, more than its own
// 30 s limit.
constexpr std::chrono::seconds timeout{20};

// Every test begins with a refilled registry and a cleared application state. Both are
// process-wide, so without this one test's card and PIN flags would satisfy the waits of the next
// at once.
class ServiceRestartTest : public test::CardFixture
{
protected:
    static void SetUpTestSuite()
    {
        // Port 0 lets the system choose a free port, so nothing here may assume a number: requests
        // ask port() for it. It has to be set before a server starts.
        qputenv("KORVENA_PORT", "0");
        test::CardFixture::SetUpTestSuite();
    }

    void SetUp() override
    {
        test::CardFixture::SetUp();
        awaitTask(serviceLocator().reset({}));
        // The registry as the program fills it, but with the time servers answered on the spot.
        serviceLocator().registerLazySingleton<TimeService>(u"TimeService"_s, [] {
            // Goes in before setupServiceLocator(), so that the program's set-up finds a
            // TimeService already registered.
            return std::make_shared<TimeService>(QList<NtpServer>{{u"127.0.0.1"_s, 123}},
                                                 [](NtpServer) -> QCoro::Task<SntpMeasurement> {
                                                     // Ends without suspending, so a time measurement
                                                     // neither waits for a network nor needs one.
                                                     co_return SntpMeasurement{0, 1000};
                                                 });
        });
        setupServiceLocator();
        AppStateManager::instance().completeReset();
        AppStateManager::instance().reinitializeProgressListener();
    }

    static const AppState &state() { return AppStateManager::instance().state(); }
    // The shared pointer ends with this expression and the registry is what keeps the service
    // alive, so don't hold the reference across a registry reset or a restart.
    static EnvService &env() { return *serviceLocator().get<EnvService>(); }
    // The port the server has bound; 0 while it is down.
    static quint16 port() { return SdcServer::instance().port(); }

    // Writes the environment files the test card needs, before the reader sees the card. ASSERT
    // macros need a void function, and a failure leaves only this helper, not the calling test.
    static void seedCardFolder()
    {
        // Host and uid are taken from the test card's own certificate, so the folder matches the
        // card that is read later.
        const SecureElement element = test::FiscalTest::testSecureElement();
        const std::string uid = *element.certData.serialNumber;
        ASSERT_TRUE(awaitTask(env().initEnvironment(element.certData.host(), uid)));
        // The folder is found by asking where the env file lies, which works only after
        // initEnvironment() has made it.
        const QString uidFolder = QFileInfo(*env().findAppFile(ConfigFileType::env)).absolutePath();
        test::FiscalTest::seedEnvParameters(uidFolder, uid);
        test::FiscalTest::seedTaxRates(uidFolder, uid, test::FiscalTest::sampleRatesJson());
        env().reset();
    }

    // GET /api/v3/status once the card environment is built; none when it never answers 200.
    static std::optional<nlohmann::json> status()
    {
        test::HttpReply reply;
        // The server runs in this process, so the wait between two tries must keep events going; a
        // plain sleep would stop the very work being waited for.
        processEventsUntil(
            [&] {
                // The port is read anew on each try because it is 0 while the server is down and
                // may differ after a new start.
                reply = test::httpRequest(port(), "GET", u"/api/v3/status"_s);
                if (reply.status == 200)
                    return true;
                // A condition that is never true makes this a 100 ms pause during which events are
                // still handled.
                processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
                return false;
            },
            timeout);
        if (reply.status != 200)
            return std::nullopt;
        return nlohmann::json::parse(reply.body.toStdString());
    }

    static void enterPin()
    {
        ASSERT_EQ(awaitTask(serviceLocator().get<Initializer>()->initialize(u"1234"_s), timeout), ResponseCode::allOK);
        // The allOK answer alone is not enough: the flag reaches the state separately, and a state
        // still pending could change what the next check reads.
        ASSERT_TRUE(processEventsUntil([] { return state().isPinEntered && !AppStateManager::instance().hasPendingState(); },
                                       timeout));
    }
};

TEST_F(ServiceRestartTest, CardIsReadAgainAndThePinAskedAgainWhileTheServerAnswers)
{
    seedCardFolder();
    awaitTask(cardReader().start(), timeout);
    ASSERT_TRUE(processEventsUntil([] { return state().isCardPresent; }, timeout));
    awaitTask(BackgroundService::run(), timeout);
    enterPin();
    std::optional<nlohmann::json> before = status();
    ASSERT_TRUE(before);
    // The fallback is the opposite of the expected value, so an answer without the field fails
    // too. The later isPinRequired checks do the same.
    EXPECT_FALSE(before->value("isPinRequired", true));

    // Both models are made before the restart and kept through it, so they must move over to the
    // new registry's service by themselves.
    NotificationBadgeModel badge;
    NotificationsViewModel notificationsTab;
    // Holding the old service keeps it alive after the registry drops it. It can then still raise
    // a notification, and its address cannot be reused by the new one.
    const auto oldNotifications = serviceLocator().get<NotificationService>();

    // The server is asked every 50 ms while the restart runs; every answer must be 200.
    int answered = 0;
    int failed = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // A server that is down gives port 0 and no 200, so even a short gap that meets one tick
        // is counted as a failure.
        const test::HttpReply reply = test::httpRequest(port(), "GET", u"/"_s);
        (reply.status == 200 ? answered : failed) += 1;
    });
    poll.start(50);

    std::vector<QString> progress;
    std::vector<QString> errors;
    // A QCoro task starts running when it is called and returns at its first suspension, so the
    // restart is already under way on the next line. The callbacks write to the two vectors, which
    // must outlive the task.
    QCoro::Task<> restart = ServiceRestartCoordinator::restartAllServices(
        [&](const QString &text) { errors.push_back(text); }, [&](const QString &text) { progress.push_back(text); });
    EXPECT_TRUE(ServiceRestartCoordinator::isRestarting());

    // A second request while the first runs is refused, and says so.
    std::vector<QString> secondErrors;
    // The refusal is both reported through the callback and thrown. It has its own vector, so the
    // first restart's error list can still be checked as empty.
    EXPECT_THROW(awaitTask(ServiceRestartCoordinator::restartAllServices(
                     [&](const QString &text) { secondErrors.push_back(text); }, [](const QString &) {})),
                 GeneralException);
    EXPECT_EQ(secondErrors, std::vector<QString>{u"Failed to restart services: Exception: Service restart already in progress"_s});

    // Waiting 35 s lets the restart's own 30 s limit strike first, so a hang shows up as its
    // exception and not as a bare test timeout.
    awaitTask(std::move(restart), std::chrono::seconds(35));
    EXPECT_FALSE(ServiceRestartCoordinator::isRestarting());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(progress, (std::vector<QString>{u"Preparing for service restart..."_s, u"Shutting down services..."_s,
                                              u"Clearing application state..."_s, u"Reinitializing services..."_s,
                                              u"Restoring essential state..."_s,
                                              u"Service restart completed successfully"_s}));

    // The new card reader service reads the card again: the PIN is asked for anew.
    ASSERT_TRUE(processEventsUntil([] { return state().isCardPresent && state().seVersion.has_value(); }, timeout));
    std::optional<nlohmann::json> after = status();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->value("isPinRequired", false));
    EXPECT_FALSE(state().isPinEntered);
    // Polling went on past the restart, through the new reading of the card. The check on answered
    // rules out a pass where the timer never fired and failed stayed 0 for that reason.
    poll.stop();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(failed, 0);

    // Everything the screens follow is the new registry's: a notification raised now shows.
    const auto newNotifications = serviceLocator().get<NotificationService>();
    EXPECT_NE(newNotifications.get(), oldNotifications.get());
    newNotifications->showStatusNotification(u"After the restart"_s, NotificationType::timeForAudit);
    // At least one, not exactly one, as the running services may raise notifications of their own.
    EXPECT_TRUE(processEventsUntil([&] { return badge.count() >= 1; }, std::chrono::seconds(2)));
    oldNotifications->showStatusNotification(u"From the old service"_s, NotificationType::commandInProgress);
    // There is no event to wait for when nothing should happen, so a wrong update gets 100 ms to
    // arrive.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    // Compared with the new service's own list: a model still tied to the old service would count
    // differently.
    EXPECT_EQ(badge.count(), static_cast<int>(newNotifications->activeNotifications().size()));
    EXPECT_EQ(notificationsTab.activeCount(), static_cast<int>(newNotifications->activeNotifications().size()));
    const QVariantList shown = notificationsTab.activeNotifications();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QVariant &entry) {
        return entry.toMap().value(u"message"_s).toString() == u"After the restart"_s;
    }));

    enterPin();
    after = status();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->value("isPinRequired", true));
}

TEST_F(ServiceRestartTest, WithoutCardAllPhasesRunAndAFreshReaderServiceStarts)
{
    // Both virtual cards are taken out before any reader service runs, so the restart meets empty
    // readers from the beginning.
    harness().card(0).remove();
    harness().card(1).remove();
    ASSERT_TRUE(harness().waitForCard(false, 0));
    std::vector<QString> progress;
    // The card reader service was never started: phase one has nothing to stop.
    EXPECT_FALSE(cardReader().isStarted());
    awaitTask(ServiceRestartCoordinator::restartAllServices([](const QString &) {},
                                                            [&](const QString &text) { progress.push_back(text); }),
              std::chrono::seconds(35));
    // The same six messages as with a card: no phase is skipped because there was nothing to stop.
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_TRUE(cardReader().isStarted());
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(state().isCardPresent);
}

} // namespace
} // namespace korvena

namespace korvena {
namespace {

// A disposal step that does not finish until released, so the restart outlives its 30 s limit.
class StuckDisposal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void released();
};

// Runs the restart on a fake clock, so the 30 s limit is reached without waiting. The timeout ends
// the caller's wait but not the restart, which keeps its lock until the stuck disposal is
// released.
TEST(ServiceRestartTimeoutTest, TimedOutRestartGoesOnAndRefusesAnotherUntilItEnds)
{
    test::TemporaryHome home;
    test::FakeClock clock;
    // The disposal step holds references to stuck and isStuck, so both must live until the
    // registry's last reset at the end of the test.
    StuckDisposal stuck;
    bool isStuck = true;
    test::awaitTask(serviceLocator().reset({}));
    // Registered before setupServiceLocator() so that this MrcService, with its blocking disposal,
    // is the one the restart has to shut down.
    serviceLocator().registerLazySingleton<MrcService>(
        u"MrcService"_s, [] { return std::make_shared<MrcService>(); },
        [&](MrcService &) -> QCoro::Task<> {
            if (isStuck)
                co_await qCoro(&stuck, &StuckDisposal::released);
        });
    setupServiceLocator();

    std::vector<QString> errors;
    bool failed = false;
    bool finished = false;
    // Named: a coroutine reaches its captures through the lambda, which must outlive it.
    const auto restart = [&]() -> QCoro::Task<> {
        try {
            co_await ServiceRestartCoordinator::restartAllServices([&](const QString &text) { errors.push_back(text); },
                                                                   [](const QString &) {});
        } catch (const GeneralException &) {
            failed = true;
        }
        finished = true;
    };
    // Detached, not awaited, because this same thread has to move the clock while the restart
    // hangs.
    startDetached(restart(), "ServiceRestartTimeoutTest");

    // Checks the limit from both sides: at 29 s the call is still waiting, at 29 + 1 = 30 s it has
    // failed.
    clock.advance(std::chrono::seconds(29));
    EXPECT_FALSE(finished);
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(finished);
    EXPECT_TRUE(failed);
    EXPECT_EQ(errors, std::vector<QString>{u"Failed to restart services: Exception: Service restart timeout"_s});

    // The restart is still under way: another one is refused.
    EXPECT_TRUE(ServiceRestartCoordinator::isRestarting());
    EXPECT_THROW(test::awaitTask(ServiceRestartCoordinator::restartAllServices({}, {})), GeneralException);

    // Cleared before the signal, since the final reset may dispose of an MrcService again and
    // would then wait for a signal nobody sends.
    isStuck = false;
    Q_EMIT stuck.released();
    // The card reader start runs on worker threads; the clock moves on while it is waited for.
    EXPECT_TRUE(test::processEventsUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return !ServiceRestartCoordinator::isRestarting();
    }, std::chrono::seconds(10)));
    EXPECT_TRUE(serviceLocator().isRegistered<CardReaderService>());
    // Empties the registry while the temporary home and fake clock still exist, so no service
    // outlives what it runs on.
    test::awaitTask(serviceLocator().reset(serviceDisposalOrder()), std::chrono::seconds(10));
}

} // namespace
} // namespace korvena

#include "service_restart_test.moc"
