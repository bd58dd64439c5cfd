/*
 * Checks how the service registry creates, hands out and disposes services. The first tests
 * register small local types and follow lazy, per-lookup and asynchronous creation, then the
 * disposal walk and what it logs. The later ones run the program's own registration, reset it,
 * fill it again and pin the order of disposal. They share one process-wide locator, so each test
 * has to start from and leave behind an empty registry.
 */
#include "server/sdc_server.h"
#include "services/mrc_service.h"
#include "services/progress_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/connectivity_service.h"
#include "services/system/file_service.h"
#include "services/system/log_rotation_service.h"
#include "services/system/secure_storage_service.h"
#include "support/await_task.h"
#include "support/log_capture.h"
#include "support/temporary_home.h"
#include "utils/timer.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace korvena;
using korvena::test::LogCapture;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {


// Services are looked up by type, so each kind of registration gets a type of its own. The id
// holds the count at creation and tells which call made the object.
struct Lazy { int id; };
struct Made { int id; };
struct Slow { int id; };
struct Plain {};
struct NeverUsed {};

// Both resets name no service, so nothing is disposed by them. The one before the test also covers
// registrations left by code outside this fixture.
class ServiceLocatorTest : public ::testing::Test
{
protected:
    void SetUp() override { test::awaitTask(locator().reset({})); }
    void TearDown() override { test::awaitTask(locator().reset({})); }
    static ServiceLocator &locator() { return serviceLocator(); }
};

} // namespace

TEST_F(ServiceLocatorTest, LazyAndFactoryRegistrations)
{
    int made = 0;
    // Both creators share one counter: the single Lazy takes 1, and the two Made lookups take 2
    // and 3, which gives the total of 3 below.
    locator().registerLazySingleton<Lazy>(u"Lazy"_s, [&] { return std::make_shared<Lazy>(Lazy{++made}); });
    locator().registerFactory<Made>(u"Made"_s, [&] { return std::make_shared<Made>(Made{++made}); });
    EXPECT_EQ(made, 0) << "registering creates nothing";
    EXPECT_TRUE(locator().isRegistered<Lazy>());
    EXPECT_FALSE(locator().isRegistered<Plain>());

    const auto first = locator().get<Lazy>();
    EXPECT_EQ(locator().get<Lazy>(), first);
    EXPECT_EQ(made, 1);
    const auto a = locator().get<Made>();
    const auto b = locator().get<Made>();
    EXPECT_NE(a, b);
    EXPECT_EQ(made, 3);
    // A type that was not registered throws; there is no null result to test for.
    EXPECT_THROW((void)locator().get<Plain>(), StateError);
}

TEST_F(ServiceLocatorTest, AsynchronousCreationRunsOnceAndIsAwaitedByEveryEarlyLookup)
{
    int made = 0;
    locator().registerLazySingletonAsync<Slow>(u"Slow"_s, [&]() -> QCoro::Task<std::shared_ptr<Slow>> {
        ++made;
        // The pause keeps creation unfinished while the second lookup arrives; without it the two
        // would not overlap.
        co_await Timer::sleep(20ms);
        co_return std::make_shared<Slow>(Slow{made});
    });
    EXPECT_THROW((void)locator().get<Slow>(), StateError) << "a plain lookup cannot wait";

    std::vector<std::shared_ptr<Slow>> results;
    // The vector is a parameter and not a capture, so the running coroutine does not depend on the
    // lambda object.
    auto lookup = [](std::vector<std::shared_ptr<Slow>> &out) -> QCoro::Task<> {
        out.push_back(co_await serviceLocator().getAsync<Slow>());
    };
    // Both tasks begin at once and wait on the same creation. They are kept in variables until the
    // event loop has finished them, and they write into results, which is declared before them and
    // so outlives them.
    auto first = lookup(results);
    auto second = lookup(results);
    ASSERT_TRUE(test::processEventsUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(results[0], results[1]);
    // Once created, the service is also open to the plain lookup that threw above.
    EXPECT_EQ(locator().get<Slow>(), results[0]);
}

TEST_F(ServiceLocatorTest, DisposalWalksTheFixedOrderAndEmptiesTheRegistry)
{
    std::vector<std::string> disposed;
    // Builds a dispose callback for a service of any type that just records its name, so the
    // vector shows which callbacks ran and in what order.
    auto step = [&disposed](const char *name) {
        return [&disposed, name](auto &) -> QCoro::Task<> {
            disposed.emplace_back(name);
            co_return;
        };
    };
    int neverUsedMade = 0;
    // Registered in another order than the walk.
    locator().registerLazySingleton<Plain>(u"Plain"_s, [] { return std::make_shared<Plain>(); });
    locator().registerLazySingleton<Lazy>(u"Lazy"_s, [] { return std::make_shared<Lazy>(); }, step("Lazy"));
    locator().registerLazySingleton<NeverUsed>(u"NeverUsed"_s, [&] {
        ++neverUsedMade;
        return std::make_shared<NeverUsed>();
    }, step("NeverUsed"));
    locator().registerLazySingletonAsync<Slow>(u"Slow"_s, []() -> QCoro::Task<std::shared_ptr<Slow>> {
        co_return std::make_shared<Slow>();
    }, step("Slow"));
    (void)locator().get<Lazy>();

    LogCapture log;
    // The walk goes by name in the order given here, not by order of registration. "Missing" is
    // not registered and is passed over without a log line.
    test::awaitTask(locator().reset({u"NeverUsed"_s, u"Missing"_s, u"Slow"_s, u"Plain"_s, u"Lazy"_s}));
    // Slow has a callback too, but it was not created before the walk. The walk's plain lookup
    // throws for it, so the callback is not reached and the walk carries on.
    EXPECT_EQ(disposed, (std::vector<std::string>{"NeverUsed", "Lazy"}));
    EXPECT_EQ(neverUsedMade, 1) << "the walk's plain lookup makes a lazy service that was never used";
    // NeverUsed, Slow and Lazy log one line each, Plain two and Missing none, which makes five.
    ASSERT_EQ(log.lines().size(), 5u);
    EXPECT_EQ(log.lines()[0], "Disposed NeverUsed");
    EXPECT_EQ(log.lines()[1].rfind("Failed to dispose Slow: Bad state: ", 0), 0u) << log.lines()[1];
    EXPECT_EQ(log.lines()[2], "Skipping Plain - no dispose method");
    EXPECT_EQ(log.lines()[3], "Disposed Plain");
    EXPECT_EQ(log.lines()[4], "Disposed Lazy");
    EXPECT_FALSE(locator().isRegistered<Lazy>());
    EXPECT_FALSE(locator().isRegistered<Slow>());
}

TEST_F(ServiceLocatorTest, ProgramRegistryResetAndRefill)
{
    test::TemporaryHome home;
    setupServiceLocator();
    setupServiceLocator(); // a second call changes nothing
    EXPECT_TRUE(locator().isRegistered<FileService>());
    EXPECT_TRUE(locator().isRegistered<MrcService>());

    const auto storageA = locator().get<SecureStorageService>();
    const auto storageB = locator().get<SecureStorageService>();
    // Each lookup makes a new service object, but both work on the same underlying storage.
    EXPECT_NE(storageA, storageB);
    EXPECT_EQ(&storageA->storage(), &storageB->storage());

    // These pointers keep the old objects alive past the reset. Their state can then still be
    // checked, and a new object cannot land on the same address and spoil the comparisons at the
    // end.
    const auto progress = locator().get<ProgressService>();
    const auto file = locator().get<FileService>();
    ConnectivityService *connectivity = locator().get<ConnectivityService>().get();
    EXPECT_EQ(connectivity, &ConnectivityService::instance());
    // This service is created asynchronously, so it has to be awaited once here. Otherwise the
    // walk would fail on it as it does on the error log.
    const auto lifecycle = test::awaitTask(locator().getAsync<LogRotationService>());
    EXPECT_TRUE(lifecycle->openFileDate().has_value());

    LogCapture log;
    test::awaitTask(resetServiceLocator());
    EXPECT_TRUE(progress->progressUpdates().isClosed()) << "ProgressService was disposed";
    EXPECT_FALSE(lifecycle->openFileDate().has_value()) << "the lifecycle log closed its file";
    // The error log was never created, so its plain lookup fails and the walk goes on.
    const std::vector<std::string> expected{
        "Disposed Initializer", "Disposed OutboxSyncService", "Disposed InvoiceService", "Disposed TaxCoreService",
        "Disposed SecureElementService", "Disposed CardReaderService",
        "Skipping EnvService - no dispose method", "Disposed EnvService",
        "Failed to dispose ErrorLogService: Bad state: ErrorLogService is not ready yet; look it up asynchronously",
        "Disposed LogRotationService",
        "Skipping FileService - no dispose method", "Disposed FileService",
        "Skipping ConnectivityService - no dispose method", "Disposed ConnectivityService",
        "Skipping SecureStorageService - no dispose method", "Disposed SecureStorageService",
        "Disposed ProgressService", "Disposed TimeService", "Disposed NotificationService", "Disposed MrcService",
        "Skipping SdcServer - no dispose method", "Disposed SdcServer"};
    // Seventeen names give 22 lines, since the five without a dispose method log both a skip and a
    // disposal. Services this test did not look up, such as MrcService, appear as well, because
    // the walk creates them first.
    EXPECT_EQ(log.lines(), expected);
    EXPECT_FALSE(locator().isRegistered<FileService>());

    // After a reset, setup must fill the registry again even though a repeated call before it did
    // nothing. Services owned by the registry are new objects, while the connectivity service and
    // the server are process-wide instances and stay the same.
    setupServiceLocator();
    EXPECT_NE(locator().get<ProgressService>(), progress);
    EXPECT_NE(locator().get<FileService>(), file);
    EXPECT_EQ(locator().get<ConnectivityService>().get(), connectivity);
    EXPECT_EQ(locator().get<SdcServer>().get(), &SdcServer::instance()) << "the server outlives the restart";
    // The fixture's own reset disposes nothing, so the refilled services are taken down here,
    // while the temporary home still exists.
    test::awaitTask(resetServiceLocator());
}

TEST_F(ServiceLocatorTest, DisposalOrderIsTheFixedOne)
{
    const std::vector<QString> expected{
        u"Initializer"_s, u"OutboxSyncService"_s, u"InvoiceService"_s, u"TaxCoreService"_s,
        u"SecureElementService"_s, u"CardReaderService"_s, u"EnvService"_s, u"ErrorLogService"_s,
        u"LogRotationService"_s, u"FileService"_s, u"ConnectivityService"_s, u"SecureStorageService"_s,
        u"ProgressService"_s, u"TimeService"_s, u"NotificationService"_s, u"MrcService"_s, u"SdcServer"_s};
    // The walk finds services by these names and passes over unknown ones silently, so a name that
    // differs from its registration would leave that service undisposed without any message.
    EXPECT_EQ(serviceDisposalOrder(), expected);
}
