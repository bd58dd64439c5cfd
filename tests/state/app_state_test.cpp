/*
 * Tests the application state manager and the progress service that feeds it, with time moved by
 * hand. Keyed updates are gathered and published together once 50 ms pass without another, while a
 * direct set takes effect at once and discards what was gathered. Progress events reach the state
 * through the manager's listener and take the same 50 ms path, so those tests advance the clock
 * before they look at the state. The manager is one instance shared by the fixture's tests, so
 * each test resets it and binds its listener to a fresh progress service. The last two tests use a
 * ProgressService of their own, without the manager.
 */
#include "data/app_state_manager.h"
#include "models/card/cert_data.h"
#include "services/progress_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "utils/clock.h"

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using korvena::test::FakeClock;

namespace {

// One delivery to the fixture's listener, with the clock time at which it arrived, so a test can
// check when a state was published as well as what it held.
struct Publication
{
    AppState state;
    std::int64_t atMicroseconds;
};

class AppStateTest : public ::testing::Test
{
protected:
    // The order matters: the services must be registered before the manager can listen to the new
    // progress service, and the manager must be reset before the fixture subscribes, or states
    // from an earlier test could be recorded.
    void SetUp() override
    {
        test::awaitTask(resetServiceLocator());
        setupServiceLocator();
        manager().completeReset();
        manager().reinitializeProgressListener();
        subscription = manager().stateStream().listen(&context, [this](const AppState &state) {
            publications.push_back({state, Clock::nowMicroseconds()});
        });
        // Stream events are delivered from the event loop, so advancing by zero lets the replay
        // arrive without using up any of the 50 ms window.
        clock.advance(0ms);
        publications.clear(); // the replayed current value
    }
    // The subscription ends first, so nothing that disposing the manager may publish reaches the
    // fixture.
    void TearDown() override
    {
        subscription.cancel();
        manager().dispose();
    }

    static AppStateManager &manager() { return AppStateManager::instance(); }
    static ProgressService &progress() { return *serviceLocator().get<ProgressService>(); }

    // Declared first, so it exists before the other members and is destroyed after them.
    FakeClock clock{DateTime::fromFields({2024, 5, 6, 10, 0, 0, 0, 0}, false)};
    QObject context;
    Subscription subscription;
    std::vector<Publication> publications;
};

} // namespace

TEST_F(AppStateTest, KeyedUpdatesInABurstArePublishedOnce50msAfterTheLast)
{
    const std::int64_t start = clock.nowMicroseconds();
    // The updates come at 0 and 10 ms. The second restarts the wait, so at 59 ms there is still
    // nothing, and at 60 ms both fields arrive in one state.
    manager().updateAppState({.isCardPresent = true});
    clock.advance(10ms);
    manager().updateAppState({.readers = QStringList{u"Reader 0"_s}});
    clock.advance(49ms);
    EXPECT_TRUE(publications.empty());
    EXPECT_FALSE(manager().state().isCardPresent) << "nothing is published before the lull";
    clock.advance(1ms);
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].atMicroseconds, start + 60'000);
    EXPECT_TRUE(publications[0].state.isCardPresent);
    EXPECT_EQ(publications[0].state.readers, QStringList{u"Reader 0"_s});
    EXPECT_FALSE(manager().hasPendingState());
}

TEST_F(AppStateTest, KeyedUpdateThatChangesNothingPublishesNothing)
{
    // The flag is already false after the reset in SetUp. Waiting 100 ms, twice the window, shows
    // that the publication is left out and not merely late.
    manager().updateAppState({.isCardPresent = false});
    clock.advance(100ms);
    EXPECT_TRUE(publications.empty());
}

TEST_F(AppStateTest, KeyedUpdateMergeRules)
{
    // The loading fields are optionals within optionals: the outer one says whether the update
    // names the field, the inner one holds its value or none. The other fields have no such second
    // level, so for them none means the same as left out.
    manager().updateAppState({.selectedReader = u"R1"_s,
                              .seVersion = u"3.2.1"_s,
                              .amount = u"1.00 / 2.00"_s,
                              .currentOperation = LoadingOperation::cardInitialization,
                              .loadingMessage = std::optional<QString>(u"Reading"_s),
                              .loadingProgress = std::optional<double>(0.5)});
    clock.advance(50ms);
    ASSERT_EQ(manager().state().currentOperation, LoadingOperation::cardInitialization);

    // A field given as none keeps its value; an update that does not name the operation ends it;
    // loading message and progress left out keep theirs.
    manager().updateAppState({.selectedReader = std::nullopt, .isPinEntered = true});
    clock.advance(50ms);
    const AppState after = manager().state();
    EXPECT_TRUE(after.isPinEntered);
    EXPECT_EQ(after.selectedReader, u"R1"_s);
    EXPECT_EQ(after.seVersion, u"3.2.1"_s);
    EXPECT_EQ(after.currentOperation, std::nullopt);
    EXPECT_EQ(after.loadingMessage, u"Reading"_s);
    EXPECT_EQ(after.loadingProgress, 0.5);

    // Given as none, the loading fields are cleared.
    manager().updateAppState({.loadingMessage = std::optional<QString>(), .loadingProgress = std::optional<double>()});
    // Here the outer optional is set and the inner one is empty, which clears the field; leaving
    // both out above kept "Reading" and 0.5.
    clock.advance(50ms);
    EXPECT_EQ(manager().state().loadingMessage, std::nullopt);
    EXPECT_EQ(manager().state().loadingProgress, std::nullopt);
}

TEST_F(AppStateTest, DirectSetDropsPendingKeyedUpdate)
{
    AppState withReaders;
    withReaders.readers = {u"A"_s, u"B"_s};
    withReaders.selectedReader = u"B"_s;
    withReaders.isServerRunning = true;
    withReaders.isCardPresent = true;
    withReaders.isPinEntered = true;
    withReaders.amount = u"0.00 / 10.00"_s;
    withReaders.hasError = true;
    withReaders.errorMessage = u"boom"_s;
    manager().setAppState(withReaders);
    EXPECT_EQ(manager().state(), withReaders) << "a direct set publishes at once";

    // This update is due 50 ms from now. The reset comes after 20 ms, and the 200 ms that follow
    // run well past the due time, so a surviving update would show up as a third publication.
    manager().updateAppState({.isConfigured = true});
    clock.advance(20ms);
    manager().resetState();
    clock.advance(200ms);

    ASSERT_EQ(publications.size(), 2u);
    const AppState &reset = publications[1].state;
    EXPECT_FALSE(reset.isConfigured) << "the keyed update made before the reset must never appear";
    // A reset keeps what describes the surroundings, namely the readers, the chosen reader and the
    // running server, and clears what belongs to the card and the last error.
    EXPECT_EQ(reset.readers, withReaders.readers);
    EXPECT_EQ(reset.selectedReader, u"B"_s);
    EXPECT_TRUE(reset.isServerRunning);
    EXPECT_FALSE(reset.isCardPresent);
    EXPECT_FALSE(reset.isPinEntered);
    EXPECT_EQ(reset.amount, std::nullopt);
    EXPECT_FALSE(reset.hasError);
    EXPECT_EQ(reset.errorMessage, std::nullopt);

    manager().setAppState(reset);
    clock.advance(0ms);
    EXPECT_EQ(publications.size(), 2u) << "an equal state is not published again";
}

TEST_F(AppStateTest, LateListenerGetsTheLatestStateFirst)
{
    // Three differing states are set in a row and the last is "on", so a replay of the first or a
    // queue of all three can be told from the latest state alone by the count and the value
    // together.
    for (const bool present : {true, false, true}) {
        AppState state;
        state.isCardPresent = present;
        state.seVersion = present ? u"on"_s : u"off"_s;
        manager().setAppState(state);
    }
    clock.advance(0ms);
    std::vector<AppState> late;
    QObject lateContext;
    // The returned subscription is not kept, and the replay must still arrive: letting go of the
    // handle does not end the listening.
    manager().stateStream().listen(&lateContext, [&](const AppState &s) { late.push_back(s); });
    EXPECT_TRUE(late.empty()) << "even the replay is delivered later in the loop";
    clock.advance(0ms);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].seVersion, u"on"_s);
}

TEST_F(AppStateTest, SeCertificateComparesByIdentity)
{
    AppState a;
    AppState b;
    auto cert = std::make_shared<const CertData>();
    a.seCertInfo = cert;
    b.seCertInfo = cert;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // The copy has equal contents at another address. Equality looks at the pointer, so replacing
    // the certificate record counts as a change of state even when its fields are the same.
    b.seCertInfo = std::make_shared<const CertData>(*cert);
    EXPECT_NE(a, b) << "an equal certificate record is not the same one";
    EXPECT_TRUE(a.toString().startsWith(u"AppScreenState{"_s));
}

TEST_F(AppStateTest, ProgressIsMirroredIntoTheState)
{
    // The manager passes the call to the progress service, whose event comes back through the
    // listener as a keyed update; hence the 50 ms before each look at the state.
    manager().startOperation(u"card_initialization"_s, LoadingOperation::cardInitialization,
                             u"Reading card information..."_s);
    clock.advance(50ms);
    AppState s = manager().state();
    EXPECT_TRUE(s.isInitializing);
    EXPECT_EQ(s.currentOperation, LoadingOperation::cardInitialization);
    EXPECT_EQ(s.loadingMessage, u"Reading card information..."_s);
    EXPECT_EQ(s.loadingProgress, std::nullopt);

    manager().updateProgress(u"card_initialization"_s, u"Verifying PIN..."_s, 0.1);
    clock.advance(50ms);
    EXPECT_EQ(manager().state().loadingProgress, 0.1);

    // A failure with text is stored twice: as the current error message and in the map under its
    // operation. Completion also clears the operation, message and progress.
    manager().completeOperation(u"card_initialization"_s, false, u"Card removed"_s);
    clock.advance(50ms);
    s = manager().state();
    EXPECT_FALSE(s.isInitializing);
    EXPECT_EQ(s.currentOperation, std::nullopt);
    EXPECT_EQ(s.loadingMessage, std::nullopt);
    EXPECT_EQ(s.loadingProgress, std::nullopt);
    EXPECT_TRUE(s.hasError);
    EXPECT_EQ(s.errorMessage, u"Card removed"_s);
    EXPECT_EQ(s.operationErrors.value(LoadingOperation::cardInitialization), u"Card removed"_s);

    // The next operation starts indeterminate; a failure without text sets no error, and the
    // earlier error stays.
    manager().startOperation(u"test_invoice"_s, LoadingOperation::invoiceSigning, u"Creating test invoice..."_s);
    clock.advance(50ms);
    EXPECT_EQ(manager().state().loadingProgress, std::nullopt);
    EXPECT_EQ(manager().state().currentOperation, LoadingOperation::invoiceSigning);
    manager().completeOperation(u"test_invoice"_s, false);
    clock.advance(50ms);
    s = manager().state();
    EXPECT_FALSE(s.isInitializing);
    EXPECT_EQ(s.errorMessage, u"Card removed"_s);
    EXPECT_FALSE(s.operationErrors.contains(LoadingOperation::invoiceSigning));
}

TEST_F(AppStateTest, TwoFailuresInOneDebounceWindowBothStayInTheErrorMap)
{
    // Both failures fall in one window, so the second must add to the map still pending from the
    // first. Starting from the published map, which holds neither, would lose "export failed".
    manager().startOperation(u"a"_s, LoadingOperation::auditExport, u"x"_s);
    manager().startOperation(u"b"_s, LoadingOperation::invoiceSigning, u"y"_s);
    clock.advance(50ms);
    manager().completeOperation(u"a"_s, false, u"export failed"_s);
    manager().completeOperation(u"b"_s, false, u"signing failed"_s);
    clock.advance(50ms);
    const auto errors = manager().state().operationErrors;
    EXPECT_EQ(errors.value(LoadingOperation::auditExport), u"export failed"_s);
    EXPECT_EQ(errors.value(LoadingOperation::invoiceSigning), u"signing failed"_s);
}

TEST_F(AppStateTest, ListenerFollowsTheProgressServiceAcrossARestart)
{
    test::awaitTask(resetServiceLocator());
    setupServiceLocator();
    // The reset replaced the progress service, and the listener from SetUp was bound to the old
    // one. Without this call the new service's events would not reach the state.
    manager().reinitializeProgressListener();
    manager().startOperation(u"local_audit_export"_s, LoadingOperation::auditExport, u"Preparing"_s, true);
    clock.advance(50ms);
    EXPECT_TRUE(manager().state().canCancelOperation);
    EXPECT_EQ(manager().state().currentOperation, LoadingOperation::auditExport);
}

namespace {
// Runs the given calls on the service and returns the updates they caused. Delivery happens in the
// event loop, so events must be processed before the subscription is cancelled or the list would
// stay empty.
std::vector<ProgressUpdate> collect(ProgressService &service, QObject &context, const std::function<void()> &act)
{
    std::vector<ProgressUpdate> updates;
    auto subscription = service.progressUpdates().listen(&context, [&](const ProgressUpdate &u) { updates.push_back(u); });
    act();
    FakeClock::processEvents();
    subscription.cancel();
    return updates;
}
} // namespace

TEST(ProgressService, StartStepAndCompletionEvents)
{
    ProgressService service;
    QObject context;
    const auto updates = collect(service, context, [&] {
        service.startOperation(u"test_invoice"_s, LoadingOperation::invoiceSigning, false, u"Creating test invoice..."_s);
        service.startOperation(u"test_invoice"_s, LoadingOperation::invoiceSigning, false, u"again"_s);
        service.updateProgress(u"test_invoice"_s, u"up"_s, 1.7);
        service.updateProgress(u"test_invoice"_s, u"down"_s, -0.2);
        service.completeOperation(u"test_invoice"_s, std::nullopt, true);
        service.completeOperation(u"test_invoice"_s, std::nullopt, true); // no longer active
        service.startOperation(u"x"_s, LoadingOperation::auditExport, true, u"go"_s);
        service.completeOperation(u"x"_s, std::nullopt, false);
        service.completeOperation(u"never_started"_s, u"m"_s, true);
    });
    // Nine calls give six updates: the second start of an active id, the second completion and the
    // completion of an id never started are ignored.
    ASSERT_EQ(updates.size(), 6u);
    EXPECT_EQ(updates[0], (ProgressUpdate{u"test_invoice"_s, LoadingOperation::invoiceSigning, std::nullopt,
                                          u"Creating test invoice..."_s, true, false, true, std::nullopt}));
    // Progress is clamped to the range 0 to 1, so 1.7 arrives as 1.0 and -0.2 as 0.0.
    EXPECT_EQ(updates[1].progress, 1.0);
    EXPECT_EQ(updates[2].progress, 0.0);
    EXPECT_EQ(updates[3], (ProgressUpdate{u"test_invoice"_s, LoadingOperation::invoiceSigning, 1.0, u"Completed"_s,
                                          false, false, true, std::nullopt}));
    EXPECT_TRUE(updates[4].canCancel);
    EXPECT_EQ(updates[5].message, u"Failed"_s);
    EXPECT_FALSE(updates[5].success);
    EXPECT_EQ(updates[5].error, std::nullopt);
    EXPECT_TRUE(service.isCompleted(u"test_invoice"_s));
}

TEST(ProgressService, KeepsTheLast100CompletedIdsInTextOrder)
{
    ProgressService service;
    for (int i = 0; i < 101; ++i) {
        // Padding to three digits makes text order match number order; unpadded, "op_10" would
        // sort before "op_2". The 101st id therefore pushes out op_000, the first in text order.
        const QString id = u"op_%1"_s.arg(i, 3, 10, QLatin1Char('0'));
        service.startOperation(id, LoadingOperation::auditExport, false, u"m"_s);
        service.completeOperation(id, std::nullopt, true);
    }
    EXPECT_EQ(service.completedCount(), 100);
    EXPECT_FALSE(service.isCompleted(u"op_000"_s));
    EXPECT_TRUE(service.isCompleted(u"op_100"_s));
    // Disposing forgets the completed ids and closes the update stream.
    service.dispose();
    EXPECT_EQ(service.completedCount(), 0);
    EXPECT_TRUE(service.progressUpdates().isClosed());
}
