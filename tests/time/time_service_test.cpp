#include "models/exceptions/app_exception.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_setup.h"
#include "services/system/error_log_service.h"
#include "services/time_service.h"
#include "support/await_task.h"
#include "support/fake_clock.h"
#include "support/sntp_peers.h"
#include "support/temporary_home.h"

#include <gtest/gtest.h>

using namespace korvena;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the network: each exchange takes 10 ms on the fake clock and gives the offset set
// here, or fails when none is set.
struct FakeNetwork
{
    std::optional<std::int64_t> offset;
    int exchanges = 0;

    TimeService::Measure measure()
    {
        return [this](NtpServer server) -> QCoro::Task<SntpMeasurement> {
            ++exchanges;
            co_await Timer::sleep(10ms);
            if (!offset)
                throw TimeoutException("No SNTP reply from " + server.toString().toStdString());
            co_return SntpMeasurement{*offset, 0};
        };
    }
};

const QList<NtpServer> twoServers{{u"127.0.0.1"_s, 1}, {u"127.0.0.1"_s, 2}};

void settle(test::FakeClock &clock)
{
    clock.advance(20ms);    // lets running exchanges finish
}

} // namespace

TEST(TimeServiceTest, GatePassesUpToExactlyThirtyMinutesEitherWay)
{
    struct Case { std::int64_t offset; bool passes; };
    for (const Case &c : std::vector<Case>{{-1'800'000'000, true}, {1'800'000'000, true}, {1'800'000'001, false},
                                           {-1'800'000'001, false}, {0, true}}) {
        SCOPED_TRACE(c.offset);
        test::FakeClock clock;
        FakeNetwork network{c.offset};
        TimeService service(twoServers, network.measure());
        auto init = service.initialize();
        settle(clock);
        test::awaitTask(std::move(init));
        EXPECT_TRUE(service.isInitialized());
        EXPECT_TRUE(service.isPeriodicSyncRunning());
        EXPECT_EQ(service.validateTime(), c.passes);
        EXPECT_EQ(service.isTimeSynchronized(), c.passes);
    }
}

TEST(TimeServiceTest, ResyncsOnlyWhenTheLastMeasurementIsOlderThanTwoHours)
{
    test::FakeClock clock;
    FakeNetwork network;
    TimeService service(twoServers, network.measure());
    // A failed first measurement leaves no hourly refresh, so only the gate measures from here on.
    auto init = service.initialize();
    settle(clock);
    test::awaitTask(std::move(init));
    ASSERT_FALSE(service.isPeriodicSyncRunning());
    network.offset = 5'000'000;
    EXPECT_FALSE(service.validateTime());
    settle(clock);
    ASSERT_TRUE(service.lastSyncTime());
    const int exchanges = network.exchanges;
    const std::int64_t synced = service.lastSyncTime()->microsecondsSinceEpoch();

    clock.advanceTo(DateTime::fromMicrosecondsSinceEpoch(synced + TimeService::resyncAfterMicroseconds, false));
    EXPECT_TRUE(service.validateTime());
    EXPECT_EQ(network.exchanges, exchanges);

    // A microsecond later a measurement starts; the gate answers from the offset it has meanwhile.
    clock.advance(1us);
    network.offset = 3'600'000'000;
    EXPECT_TRUE(service.validateTime());
    EXPECT_EQ(network.exchanges, exchanges + 1);
    settle(clock);
    EXPECT_FALSE(service.validateTime());
    EXPECT_EQ(service.offset(), 3'600'000'000);
}

TEST(TimeServiceTest, RefreshesHourlyAfterASuccessfulStart)
{
    test::FakeClock clock;
    FakeNetwork network{0};
    TimeService service(twoServers, network.measure());
    auto init = service.initialize();
    settle(clock);
    test::awaitTask(std::move(init));
    ASSERT_EQ(network.exchanges, 1);
    clock.advance(3599s);
    EXPECT_EQ(network.exchanges, 1);
    network.offset = 42'000'000;
    clock.advance(1s);
    settle(clock);
    EXPECT_EQ(network.exchanges, 2);
    EXPECT_EQ(service.offset(), 42'000'000);
}

TEST(TimeServiceTest, AfterDisposeTheGateRefusesAndMeasures)
{
    test::FakeClock clock;
    FakeNetwork network{0};
    TimeService service(twoServers, network.measure());
    auto init = service.initialize();
    settle(clock);
    test::awaitTask(std::move(init));
    ASSERT_TRUE(service.validateTime());

    service.dispose();
    EXPECT_FALSE(service.isInitialized());
    EXPECT_FALSE(service.isPeriodicSyncRunning());
    EXPECT_EQ(service.offset(), 0);    // kept
    const int before = network.exchanges;
    EXPECT_FALSE(service.validateTime());
    EXPECT_EQ(network.exchanges, before + 1);
    EXPECT_EQ(service.getTimeSyncStatusMessage(), u"Time service not initialized"_s);
    // The measurement the gate started ends before the test does, so nothing is left suspended.
    settle(clock);
}

TEST(TimeServiceTest, AStartStillMeasuringWhenDisposedLeavesTheServiceStopped)
{
    test::FakeClock clock;
    FakeNetwork network{0};
    TimeService service(twoServers, network.measure());
    auto init = service.initialize();
    service.dispose();    // the card is pulled while the first measurement runs
    settle(clock);
    test::awaitTask(std::move(init));
    EXPECT_FALSE(service.isInitialized());
    EXPECT_FALSE(service.isPeriodicSyncRunning());
    EXPECT_EQ(service.offset(), 0);    // the measurement itself is kept
    EXPECT_FALSE(service.validateTime());

    // Gone altogether while measuring (a service restart): the start ends without touching it.
    auto doomed = std::make_unique<TimeService>(twoServers, network.measure());
    auto orphan = doomed->initialize();
    doomed.reset();
    settle(clock);
    test::awaitTask(std::move(orphan));
}

TEST(TimeServiceTest, StatusTexts)
{
    struct Case { std::int64_t offset; const char *text; };
    for (const Case &c : std::vector<Case>{
             {-90'700'000, "Time synchronized (offset: -90 seconds)"},
             {1'800'000'000, "Time synchronized (offset: 1800 seconds)"},
             {2'000'200'000, "Device time is off by 2000 seconds. Maximum allowed offset is 30 minutes"},
             {-2'000'900'000, "Device time is off by -2000 seconds. Maximum allowed offset is 30 minutes"},
         }) {
        SCOPED_TRACE(c.text);
        test::FakeClock clock;
        FakeNetwork network{c.offset};
        TimeService service(twoServers, network.measure());
        auto init = service.initialize();
        settle(clock);
        test::awaitTask(std::move(init));
        EXPECT_EQ(service.getTimeSyncStatusMessage().toStdString(), c.text);
    }
}

TEST(TimeServiceTest, EveryServerFailingIsRecordedOncePerMeasurement)
{
    test::TemporaryHome home;
    test::FakeClock clock;
    setupServiceLocator();
    FakeNetwork network;    // no answers
    TimeService service(twoServers, network.measure());

    auto init = service.initialize();
    settle(clock);
    test::awaitTask(std::move(init));
    EXPECT_TRUE(service.isInitialized());
    EXPECT_FALSE(service.isPeriodicSyncRunning());
    EXPECT_EQ(network.exchanges, 2);
    EXPECT_EQ(service.getTimeSyncStatusMessage(), u"Unable to synchronize time with NTP server"_s);

    // Each gate call refuses and measures again, until one measurement succeeds.
    EXPECT_FALSE(service.validateTime());
    settle(clock);
    EXPECT_FALSE(service.validateTime());
    settle(clock);
    EXPECT_EQ(network.exchanges, 6);

    auto sync = service.syncTime();
    settle(clock);
    try {
        test::awaitTask(std::move(sync));
        ADD_FAILURE() << "no failure";
    } catch (const TimeoutException &error) {
        EXPECT_EQ(error.toString(), "TimeoutException: No SNTP reply from 127.0.0.1:2");    // the last server's
    }

    network.offset = 1'000'000;
    EXPECT_FALSE(service.validateTime());
    settle(clock);
    EXPECT_TRUE(service.validateTime());

    auto errorLog = test::awaitTask(serviceLocator().getAsync<ErrorLogService>());
    std::vector<ErrorLogEntry> failures;
    for (const ErrorLogEntry &entry : test::awaitTask(
             errorLog->getLogsInRange({clock.now().addMicroseconds(-86'400'000'000LL), clock.now()})))
        if (entry.category == "TIME_SYNC_ERROR")
            failures.push_back(entry);
    ASSERT_EQ(failures.size(), 4u);    // initialise, two gate calls, the direct sync
    EXPECT_EQ(failures[0].level, ErrorLogLevel::error);
    EXPECT_EQ(failures[0].message, "Failed to synchronize time with all NTP servers: "
                                   "TimeoutException: No SNTP reply from 127.0.0.1:2");
    EXPECT_EQ(writeJson(*failures[0].metadata), R"({"attemptedServers":["127.0.0.1:1","127.0.0.1:2"]})");
    test::awaitTask(resetServiceLocator());
}

TEST(TimeServiceTest, FallsThroughSilentAndBrokenServersToOneThatAnswers)
{
    test::SntpResponder silent(u"silent"_s);
    test::SntpResponder garbage(u"garbage"_s);
    // Half a second past the whole, so the message's whole seconds hold under a loaded machine.
    test::SntpResponder ahead(u"answer"_s, 2000.5);
    ASSERT_TRUE(silent.isRunning() && garbage.isRunning() && ahead.isRunning());
    const SntpClient client(300ms);
    TimeService service(parseNtpServers(silent.server() + u","_s + garbage.server() + u","_s + ahead.server()),
                        [client](NtpServer server) { return client.measure(std::move(server)); });
    test::awaitTask(service.initialize());
    EXPECT_EQ(silent.requestCount(), 1);
    EXPECT_EQ(garbage.requestCount(), 1);
    EXPECT_EQ(ahead.requestCount(), 1);
    ASSERT_TRUE(service.offset());
    EXPECT_NEAR(double(*service.offset()), 2'000'500'000.0, 100'000.0);
    EXPECT_FALSE(service.validateTime());
    EXPECT_EQ(service.getTimeSyncStatusMessage(),
              u"Device time is off by 2000 seconds. Maximum allowed offset is 30 minutes"_s);
}

TEST(TimeServiceTest, SynchronisesWithARealNtpServerNamedInTheSetting)
{
    test::ChronyServer chrony;
    ASSERT_TRUE(chrony.isRunning()) << chrony.failure().toStdString();
    const QByteArray saved = qgetenv("KORVENA_NTP_SERVERS");
    qputenv("KORVENA_NTP_SERVERS", chrony.server().toUtf8());
    TimeService service;
    qputenv("KORVENA_NTP_SERVERS", saved);
    ASSERT_EQ(service.servers(), (QList<NtpServer>{{u"127.0.0.1"_s, chrony.port()}}));

    test::awaitTask(service.initialize());
    EXPECT_TRUE(service.isPeriodicSyncRunning());
    EXPECT_TRUE(service.validateTime());
    EXPECT_LT(std::abs(*service.offset()), 100'000);
    EXPECT_EQ(service.getTimeSyncStatusMessage(), u"Time synchronized (offset: 0 seconds)"_s);
}

TEST(TimeServiceTest, AStepOfTheWallClockMakesTheOffsetUnknownUntilTheNextMeasurement)
{
    struct Case { const char *name; std::chrono::microseconds step; bool known; };
    for (const Case &c : std::vector<Case>{{"back a day", -24h, false}, {"forward a day", 24h, false},
                                           {"back an hour", -1h, false}, {"slewed 3 s", 3s, true}}) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock;
        FakeNetwork network{0};
        TimeService service(twoServers, network.measure());
        auto init = service.initialize();
        settle(clock);
        test::awaitTask(std::move(init));
        ASSERT_TRUE(service.validateTime());
        clock.advance(10min);
        network.offset.reset();    // no server answers from now on
        clock.stepWallClock(c.step);
        const int before = network.exchanges;
        EXPECT_EQ(service.validateTime(), c.known);
        EXPECT_EQ(service.offset().has_value(), c.known);
        if (c.known) {
            EXPECT_EQ(network.exchanges, before);
            continue;
        }
        EXPECT_EQ(service.getTimeSyncStatusMessage(), u"Unable to synchronize time with NTP server"_s);
        // A measurement starts at once, and only one however many invoices come meanwhile.
        EXPECT_EQ(network.exchanges, before + 1);
        for (int i = 0; i < 50; ++i)
            EXPECT_FALSE(service.validateTime());
        EXPECT_EQ(network.exchanges, before + 1);
        settle(clock);
        // Both servers once, then at once the next measurement for the invoices that came meanwhile.
        EXPECT_EQ(network.exchanges, before + 3);
        // Failed measurements leave the time unknown; the next that answers brings it back.
        EXPECT_FALSE(service.validateTime());
        settle(clock);
        network.offset = -c.step.count();
        EXPECT_FALSE(service.validateTime());
        settle(clock);
        EXPECT_EQ(service.offset(), -c.step.count());
        EXPECT_FALSE(service.validateTime()) << "the clock is a day or an hour off now";
    }
}

TEST(TimeServiceTest, ANightsSleepKeepsTheEveningOffsetAndMeasuresAgain)
{
    constexpr std::int64_t evening = 1'500'000;
    struct Case
    {
        const char *name;
        std::optional<std::int64_t> morning;    // what the servers answer after the resume
        std::chrono::microseconds step;         // the wall clock set while asleep
        bool passes;
        std::optional<std::int64_t> after;      // the offset once the morning's measurement ended
    };
    for (const Case &c : std::vector<Case>{{"no server answers", std::nullopt, 0us, true, evening},
                                           {"a server answers", 2'500'000, 0us, true, 2'500'000},
                                           {"set back an hour, no server answers", std::nullopt, -1h, false, std::nullopt},
                                           {"set back an hour, a server answers", 3'600'000'000, -1h, false,
                                            3'600'000'000}}) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock;
        FakeNetwork network{evening};
        TimeService service(twoServers, network.measure());
        auto init = service.initialize();
        settle(clock);
        test::awaitTask(std::move(init));
        clock.advance(20min);
        ASSERT_TRUE(service.validateTime());

        network.offset = c.morning;
        clock.suspend(8h);
        clock.stepWallClock(c.step);
        const int before = network.exchanges;
        // The first sale of the morning: the evening's measurement is too old, so one is started.
        EXPECT_EQ(service.validateTime(), c.passes);
        EXPECT_EQ(network.exchanges, before + 1);
        if (c.passes) {
            EXPECT_EQ(service.offset(), evening);
        }
        settle(clock);
        EXPECT_EQ(service.offset(), c.after);
        EXPECT_EQ(service.validateTime(), c.after && std::abs(*c.after) <= TimeService::maxOffsetMicroseconds);
        settle(clock);
    }
}

TEST(TimeServiceTest, TheAgeOfAMeasurementIsRealTimeWhateverTheWallClockSays)
{
    test::FakeClock clock;
    FakeNetwork network;
    TimeService service(twoServers, network.measure());
    // A failed start leaves no hourly refresh: only the gate measures.
    auto init = service.initialize();
    settle(clock);
    test::awaitTask(std::move(init));
    network.offset = 0;
    EXPECT_FALSE(service.validateTime());
    settle(clock);
    ASSERT_TRUE(service.offset());
    // Within the slew the step detection allows, the wall clock lags 4 s behind real time ...
    clock.stepWallClock(-4s);
    clock.advance(std::chrono::microseconds(TimeService::resyncAfterMicroseconds) - 2s);
    EXPECT_TRUE(service.validateTime());
    const int measured = network.exchanges;
    // ... but two hours of real time start a resynchronisation all the same.
    clock.advance(3s);
    EXPECT_TRUE(service.validateTime());
    EXPECT_GT(network.exchanges, measured);
    settle(clock);
}

TEST(TimeServiceTest, OneMeasurementAtATimeWhoeverAsks)
{
    test::FakeClock clock;
    FakeNetwork network{7'000'000};
    TimeService service(twoServers, network.measure());
    auto first = service.syncTime();
    auto second = service.syncTime();
    EXPECT_TRUE(service.isSyncing());
    settle(clock);
    test::awaitTask(std::move(first));
    test::awaitTask(std::move(second));
    EXPECT_EQ(network.exchanges, 1);
    EXPECT_EQ(service.offset(), 7'000'000);

    network.offset.reset();
    auto failing = service.syncTime();
    auto joining = service.syncTime();
    settle(clock);
    EXPECT_THROW(test::awaitTask(std::move(failing)), TimeoutException);
    EXPECT_THROW(test::awaitTask(std::move(joining)), TimeoutException);
    EXPECT_FALSE(service.isSyncing());
}

TEST(TimeServiceTest, AGateAskingWhileASilentServerIsAwaitedGetsTheNextMeasurementAsSoonAsThatOneEnds)
{
    test::FakeClock clock;
    // A silent server is waited out for 5 s; once it answers again an exchange takes 10 ms. Whether
    // an exchange is answered is settled when it is sent.
    bool answering = false;
    int exchanges = 0;
    const TimeService::Measure measure = [&answering, &exchanges](NtpServer server) -> QCoro::Task<SntpMeasurement> {
        ++exchanges;
        const bool answered = answering;
        co_await Timer::sleep(answered ? 10ms : 5000ms);
        if (!answered)
            throw TimeoutException("No SNTP reply from " + server.toString().toStdString());
        co_return SntpMeasurement{0, 0};
    };
    TimeService service({{u"127.0.0.1"_s, 1}}, measure);
    auto init = service.initialize();
    clock.advance(5001ms);
    test::awaitTask(std::move(init));
    ASSERT_EQ(exchanges, 1);

    // The first invoice starts a measurement; the server comes back while it is awaited.
    EXPECT_FALSE(service.validateTime());
    ASSERT_EQ(exchanges, 2);
    answering = true;
    clock.advance(3000ms);
    EXPECT_FALSE(service.validateTime());
    EXPECT_EQ(exchanges, 2);
    // The awaited one ends: the next is sent at once, and the invoice after it passes.
    clock.advance(2001ms);
    EXPECT_EQ(exchanges, 3);
    clock.advance(20ms);
    EXPECT_TRUE(service.validateTime());
    EXPECT_EQ(exchanges, 3);
}
