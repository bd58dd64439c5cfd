/*
 * Drives the connectivity, http, time and audit tiles against fake services and checks both a
 * tile's status and the sheet that a tap opens. A test sets fields on FakeHomeServices, builds the
 * model over it, lets pending work finish with settle() or clock.advance(), and then reads the
 * result through status() or lastSheet(). The fake clock is created before the model in each test,
 * so sync delays and the audit poll run on time the test controls. FakeTime adds a real
 * TimeService over a scripted network for the time tile. Sheet texts are compared in English and,
 * where wording matters, in Serbian.
 */
#include "app/services_status_model.h"
#include "data/app_state_manager.h"
#include "home/fake_home_services.h"
#include "home/home_test_support.h"
#include "models/exceptions/app_exception.h"
#include "services/time_service.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace korvena {
namespace {

using test::FakeHomeServices;

// Reads the status word out of a tile's map. A tile without that entry gives an empty string, so a
// misspelt key fails the comparison instead of matching by accident.
QString status(const ServicesStatusModel &model, const char *key)
{
    return model.tile(QString::fromLatin1(key)).value(u"status"_s).toString();
}

// Runs the tap and returns the lines of the sheet it requested. A later request overwrites an
// earlier one, and an empty list means that no sheet was requested at all.
QStringList lastSheet(ServicesStatusModel &model, const std::function<void()> &tap)
{
    QStringList lines;
    // The lambda writes into a local variable by reference, so the connection must be cut before
    // this function returns; otherwise the next tap in the same test would write into a dead list.
    const QMetaObject::Connection c = QObject::connect(&model, &ServicesStatusModel::sheetRequested, &model,
                                                       [&](const QVariantMap &sheet) { lines = test::sheetLines(sheet); });
    tap();
    // The sheet may be requested after tap() has returned, so pending work has to run while the
    // connection is still there.
    test::settle();
    QObject::disconnect(c);
    return lines;
}

// A state with the server up. The card is absent unless asked for, because the time tile needs
// both flags before it starts the time service.
AppState serverRunning(bool cardPresent = false)
{
    AppState s;
    s.isServerRunning = true;
    s.isCardPresent = cardPresent;
    return s;
}

// A time service over a network that answers with a set offset after 10 ms on the fake clock.
struct FakeTime
{
    // Microseconds, as the 30 minute limit of 1'800'000'000 shows. An empty value makes the
    // exchange fail with a TimeoutException. Tests may change it between measurements.
    std::optional<std::int64_t> offset;
    // Counts exchanges when they start, not when they answer, so a tap can be seen to have
    // measured even before its 10 ms are over.
    int exchanges = 0;
    // The network lambda holds this, so a FakeTime must stay where it was built and outlive any
    // exchange still under way. That is why tests advance the clock once more before they end.
    std::shared_ptr<TimeService> service = std::make_shared<TimeService>(
        QList<NtpServer>{{u"127.0.0.1"_s, 1}}, [this](NtpServer server) -> QCoro::Task<SntpMeasurement> {
            ++exchanges;
            // The offset is read after this pause, so the value that counts is the one set when
            // the exchange ends.
            co_await Timer::sleep(10ms);
            if (!offset)
                throw TimeoutException("No SNTP reply from " + server.toString().toStdString());
            co_return SntpMeasurement{*offset, 0};
        });
};

// Link kind picks the icon family, while reachability picks the colour: Wi-Fi with internet is
// active, and Wi-Fi with only the LAN is a warning with its own icon. In the "none" and "empty"
// rows internet and LAN are both reported as reachable, yet the tile stays inactive, so a missing
// link outweighs the reachability checks.
TEST(ServicesStatusModelTest, ConnectivityTileColoursAndIcons)
{
    struct Case { const char *name; ConnectionKinds links; bool internet; bool local; const char *status; const char *icon; };
    const std::vector<Case> cases{
        {"wifi with internet", {ConnectionKind::wifi}, true, true, "active", "wifi"},
        {"wifi, only the LAN", {ConnectionKind::wifi}, false, true, "warning", "wifi_error"},
        {"mobile with internet", {ConnectionKind::mobile}, true, true, "active", "cellular"},
        {"mobile without", {ConnectionKind::mobile}, false, false, "inactive", "cellular_no_internet"},
        {"ethernet", {ConnectionKind::ethernet}, true, true, "active", "cable"},
        {"vpn only", {ConnectionKind::vpn}, false, false, "inactive", "network_check"},
        {"none", {ConnectionKind::none}, true, true, "inactive", "wifi_off"},
        {"empty", {}, true, true, "inactive", "wifi_off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock, fake and model for each row keep one case's timers and results out of the
        // next.
        test::FakeClock clock;
        FakeHomeServices services;
        services.links = c.links;
        services.internet = c.internet;
        services.localNetwork = c.local;
        ServicesStatusModel model(&services, false);
        test::settle();
        EXPECT_EQ(status(model, "connectivity"), QString::fromLatin1(c.status));
        EXPECT_EQ(model.tile(u"connectivity"_s).value(u"icon"_s), QString::fromLatin1(c.icon));
    }
}

TEST(ServicesStatusModelTest, NetworkSheetAndConnectionTypeText)
{
    test::FakeClock clock;
    FakeHomeServices services;
    services.links = {ConnectionKind::wifi};
    services.internet = false;
    ServicesStatusModel model(&services, false);
    test::settle();
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"connectivity"_s); }),
              (QStringList{u"Network Status"_s, u"Connection Type = Wi-Fi"_s, u"Local Network = Available"_s,
                           u"Internet = Unavailable"_s}));
    // Several links are joined with a comma and a space, and an empty list reads as "Not
    // Connected" rather than as an empty line.
    EXPECT_EQ(ServicesStatusModel::connectionTypeText({ConnectionKind::wifi, ConnectionKind::ethernet}),
              u"Wi-Fi, Ethernet"_s);
    EXPECT_EQ(ServicesStatusModel::connectionTypeText({ConnectionKind::mobile, ConnectionKind::other,
                                                       ConnectionKind::bluetooth, ConnectionKind::vpn}),
              u"Mobile Data, Other, Bluetooth, VPN"_s);
    EXPECT_EQ(ServicesStatusModel::connectionTypeText({}), u"Not Connected"_s);

    // The model is kept while the language changes, so the second tap proves that the sheet's
    // words are looked up at the tap and not stored when the model is built.
    test::HomeLanguage serbian(u"sr"_s);
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"connectivity"_s); }),
              (QStringList{u"Status mreže"_s, u"Tip veze = Wi-Fi"_s, u"Lokalna mreža = Dostupna"_s,
                           u"Internet = Nedostupan"_s}));
}

// The sheet has three forms. A stopped server shows no URL, even with an address known. A running
// one shows its address as "Network URL" with internet and as "LAN URL" without it. The address
// "Unknown" drops that line and leaves the loopback URL. A failed address look-up turns the tile
// to warning, although the sheet in that row still lists the network address.
TEST(ServicesStatusModelTest, HttpTileAndSheetByServerAndNetwork)
{
    struct Case { const char *name; bool running; QString address; bool addressFails; bool internet; bool local;
                  const char *status; QStringList sheet; };
    const QString running = u"Status = Running"_s;
    const std::vector<Case> cases{
        {"not started", false, u"192.168.1.20"_s, false, true, true, "inactive",
         {u"SDC Service"_s, u"Status = Not Running"_s, u"Local URL = Service not running"_s}},
        {"running online", true, u"192.168.1.20"_s, false, true, true, "active",
         {u"SDC Service"_s, running, u"Network URL = http://192.168.1.20:8080"_s,
          u"Local URL = http://127.0.0.1:8080"_s}},
        {"running on the LAN", true, u"192.168.1.20"_s, false, false, true, "warning",
         {u"SDC Service"_s, running, u"LAN URL = http://192.168.1.20:8080"_s, u"Local URL = http://127.0.0.1:8080"_s}},
        {"running without any address", true, u"Unknown"_s, false, false, false, "warning",
         {u"SDC Service"_s, running, u"Local URL = http://127.0.0.1:8080"_s}},
        {"address look-up fails", true, u"192.168.1.20"_s, true, true, true, "warning",
         {u"SDC Service"_s, running, u"Network URL = http://192.168.1.20:8080"_s,
          u"Local URL = http://127.0.0.1:8080"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock;
        FakeHomeServices services;
        services.localAddress = c.address;
        services.addressFails = c.addressFails;
        services.internet = c.internet;
        services.localNetwork = c.local;
        ServicesStatusModel model(&services, false);
        AppState state;
        state.isServerRunning = c.running;
        // The model learns of the server through setState(); until then it has the default state,
        // which the Serbian test below relies on for "not running".
        model.setState(state);
        test::settle();
        EXPECT_EQ(status(model, "http"), QString::fromLatin1(c.status));
        EXPECT_EQ(lastSheet(model, [&] { model.tap(u"http"_s); }), c.sheet);
    }
}

// No state is set here, so the sheet describes a server that has not started. The Serbian status
// has to agree with the word for the service, which a general "not running" text might not do.
TEST(ServicesStatusModelTest, HttpSheetStatusInSerbianNamesTheServiceState)
{
    test::FakeClock clock;
    test::HomeLanguage serbian(u"sr"_s);
    FakeHomeServices services;
    ServicesStatusModel model(&services, false);
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"http"_s); }),
              (QStringList{u"SDC Servis"_s, u"Status = Nije pokrenut"_s, u"Lokalna adresa = Servis nije pokrenut"_s}));
}

TEST(ServicesStatusModelTest, TimeTileIsSyncedUpToExactlyThirtyMinutes)
{
    // The limit is inclusive and applies in both directions: 30 min × 60 s × 1'000'000 =
    // 1'800'000'000 µs passes, one microsecond more does not. No measurement at all counts as not
    // synced.
    EXPECT_TRUE(ServicesStatusModel::isOffsetSynced(1'800'000'000));
    EXPECT_TRUE(ServicesStatusModel::isOffsetSynced(-1'800'000'000));
    EXPECT_FALSE(ServicesStatusModel::isOffsetSynced(1'800'000'001));
    EXPECT_FALSE(ServicesStatusModel::isOffsetSynced(std::nullopt));

    // The third row has a perfect offset of 0 but no running server, and the tile is still
    // inactive: the offset alone does not make it active.
    struct Case { std::int64_t offset; bool serverRunning; const char *status; };
    for (const Case &c : std::vector<Case>{{1'800'000'000, true, "active"}, {1'800'000'001, true, "inactive"},
                                           {0, false, "inactive"}}) {
        SCOPED_TRACE(c.offset);
        test::FakeClock clock;
        FakeTime time{c.offset};
        FakeHomeServices services;
        services.time = time.service;
        AppState state = serverRunning(true);
        // The card stays present in each row, so only the offset and the server flag can explain a
        // difference.
        state.isServerRunning = c.serverRunning;
        ServicesStatusModel model(&services, false);
        model.setState(state);
        // 50 ms leaves ample room for the 10 ms exchange that setState() sets off.
        clock.advance(50ms);
        EXPECT_EQ(status(model, "time"), QString::fromLatin1(c.status));
    }
}

TEST(ServicesStatusModelTest, TimeSheetShowsTheStateBeforeTheNewCheck)
{
    test::FakeClock clock;
    // 2'000'200'000 µs is 2000.2 s, above the limit of 1800 s. The sheet drops the fraction and
    // says 2000 seconds.
    FakeTime time{2'000'200'000};
    FakeHomeServices services;
    services.time = time.service;
    ServicesStatusModel model(&services, false);
    model.setState(serverRunning(true));
    clock.advance(50ms);
    ASSERT_EQ(status(model, "time"), u"inactive"_s);
    // Taken before the tap, so the growth checked below can come only from the measurement the tap
    // started. The check asks for more exchanges, not for an exact number.
    const int before = time.exchanges;
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"time"_s); }),
              (QStringList{u"Time Sync"_s, u"Status = Time sync error"_s,
                           u"Device time is off by 2000 seconds. Maximum allowed offset is 30 minutes"_s}));
    // The tap measured again, not synced: a resynchronisation.
    clock.advance(50ms);
    EXPECT_GT(time.exchanges, before);

    // -90.7 s is within the limit. The sheet shows -90, so the fraction is cut towards zero;
    // rounding down would give -91.
    time.offset = -90'700'000;
    // This tap serves to measure the new offset. Its own sheet would still describe the old state,
    // so the sheet is read from a second tap once the tile is active.
    model.tap(u"time"_s);
    clock.advance(50ms);
    EXPECT_EQ(status(model, "time"), u"active"_s);
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"time"_s); }),
              (QStringList{u"Time Sync"_s, u"Status = Time synchronized"_s,
                           u"Time synchronized (offset: -90 seconds)"_s}));
    clock.advance(50ms); // the measurement the last tap started ends while its network is there
}

// The time service belongs to the card session: the tile never starts it without a card, so the
// fiscal time gate keeps refusing until the card's own initialisation has measured.
TEST(ServicesStatusModelTest, TimeTileStartsTheTimeServiceOnlyForAPresentCard)
{
    test::FakeClock clock;
    FakeTime time{0};
    FakeHomeServices services;
    services.time = time.service;
    ServicesStatusModel model(&services, false);
    model.setState(serverRunning(false));
    clock.advance(50ms);
    EXPECT_FALSE(time.service->isInitialized());
    // The count matters beside isInitialized(): it shows that no exchange was even attempted
    // without a card.
    EXPECT_EQ(time.exchanges, 0);
    EXPECT_EQ(status(model, "time"), u"inactive"_s);
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"time"_s); }),
              (QStringList{u"Time Sync"_s, u"Status = Time sync error"_s, u"Time service not initialized"_s}));
    clock.advance(50ms);
    EXPECT_FALSE(time.service->isInitialized());
    EXPECT_EQ(time.exchanges, 0);

    // The card arrives: the tile looks again and joins the session's start.
    model.setState(serverRunning(true));
    clock.advance(50ms);
    EXPECT_TRUE(time.service->isInitialized());
    EXPECT_TRUE(time.service->isPeriodicSyncRunning());
    EXPECT_EQ(status(model, "time"), u"active"_s);
    // The session's measurement opens the gate here, which makes the refusal after dispose() below
    // meaningful.
    EXPECT_TRUE(time.service->validateTime());

    // Card removed: the session's time service is stopped; the tile leaves it stopped, and the
    // gate refuses whatever offset it still remembers.
    time.service->dispose();
    model.setState(serverRunning(false));
    // The tap gives the tile a chance to restart the disposed service; without a card it must not
    // take it.
    model.tap(u"time"_s);
    clock.advance(50ms);
    EXPECT_FALSE(time.service->isInitialized());
    EXPECT_FALSE(time.service->isPeriodicSyncRunning());
    EXPECT_EQ(status(model, "time"), u"inactive"_s);
    EXPECT_FALSE(time.service->validateTime());
    clock.advance(50ms); // the measurement the refusal started ends while its network is there
}

TEST(ServicesStatusModelTest, TimeTileAsksTheRegistryOfTheMomentAndTakesNoneAsNotSynced)
{
    test::FakeClock clock;
    FakeTime first{0};
    FakeHomeServices services;
    services.time = first.service;
    ServicesStatusModel model(&services, false);
    model.setState(serverRunning(true));
    clock.advance(50ms);
    ASSERT_EQ(status(model, "time"), u"active"_s);

    // A restart disposes the old service and registers a new one; the tile keeps no hold on the old.
    std::weak_ptr<TimeService> old = first.service;
    first.service.reset();
    services.time.reset();
    // The state still has a server and a card, so the inactive tile that follows is due to the
    // missing service alone.
    model.tap(u"time"_s);
    clock.advance(50ms);
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(status(model, "time"), u"inactive"_s);

    FakeTime second{5'000'000};
    services.time = second.service;
    model.tap(u"time"_s);
    clock.advance(50ms);
    // Exactly one exchange: the tap starts the newly registered service and its first measurement
    // is enough, with 5 s of offset well inside the limit.
    EXPECT_EQ(second.exchanges, 1);
    EXPECT_EQ(status(model, "time"), u"active"_s);
}

// A valid token gives active, and a missing one or a failed check gives warning. The poll is
// tested at its edge, 29 s and then 1 s more. The later steps call no advance(), so their changes
// come from the signals and setState() and not from the next poll.
TEST(ServicesStatusModelTest, AuditTileFollowsTheTokenEveryThirtySecondsAndOnEvents)
{
    test::FakeClock clock;
    FakeHomeServices services;
    ServicesStatusModel model(&services, false);
    test::settle();
    EXPECT_EQ(status(model, "audit"), u"warning"_s);
    const int atStart = services.tokenChecks;
    // One check at start-up: the tile does not wait 30 s for its first answer.
    EXPECT_EQ(atStart, 1);

    services.validToken = true;
    clock.advance(29s);
    EXPECT_EQ(status(model, "audit"), u"warning"_s);
    clock.advance(1s);
    EXPECT_EQ(status(model, "audit"), u"active"_s);

    services.validToken = false;
    Q_EMIT services.auditRunningStateChanged();
    test::settle();
    EXPECT_EQ(status(model, "audit"), u"warning"_s);

    services.validToken = true;
    model.setState(serverRunning(true));
    test::settle();
    EXPECT_EQ(status(model, "audit"), u"active"_s);

    // validToken is still true here, so the warning shows that a failing check outweighs the last
    // good answer.
    services.tokenFails = true;
    Q_EMIT services.debugModeChanged();
    test::settle();
    EXPECT_EQ(status(model, "audit"), u"warning"_s);
}

// Zero delivered and zero failed together read as "No sync attempts"; with any result both numbers
// are shown, even a zero, as in "2 synced, 0 failed". The status stays "Not Ready" because no row
// sets a valid token.
TEST(ServicesStatusModelTest, AuditSheetCountsInBothLanguages)
{
    struct Case { int pending; int delivered; int failed; QStringList english; QStringList serbian; };
    const std::vector<Case> cases{
        {0, 0, 0,
         {u"Audit Service"_s, u"Status = Not Ready"_s, u"Last Sync Result = No sync attempts"_s,
          u"Pending Invoices = All invoices synced"_s},
         {u"Servis revizije"_s, u"Status = Nije spreman"_s,
          u"Rezultat poslednje sinhronizacije = Nema pokušaja sinhronizacije"_s,
          u"Računi na čekanju = Svi računi sinhronizovani"_s}},
        {1, 4, 1,
         {u"Audit Service"_s, u"Status = Not Ready"_s, u"Last Sync Result = 4 synced, 1 failed"_s,
          u"Pending Invoices = 1 invoice waiting to sync"_s},
         {u"Servis revizije"_s, u"Status = Nije spreman"_s,
          u"Rezultat poslednje sinhronizacije = 4 sinhronizovano, 1 neuspešno"_s,
          u"Računi na čekanju = 1 račun čeka sinhronizaciju"_s}},
        {3, 2, 0,
         {u"Audit Service"_s, u"Status = Not Ready"_s, u"Last Sync Result = 2 synced, 0 failed"_s,
          u"Pending Invoices = 3 invoices waiting to sync"_s},
         {u"Servis revizije"_s, u"Status = Nije spreman"_s,
          u"Rezultat poslednje sinhronizacije = 2 sinhronizovano, 0 neuspešno"_s,
          u"Računi na čekanju = 3 računa čeka sinhronizaciju"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pending);
        test::FakeClock clock;
        FakeHomeServices services;
        services.outboxCount = c.pending;
        services.delivered = c.delivered;
        services.failed = c.failed;
        ServicesStatusModel model(&services, false);
        test::settle();
        EXPECT_EQ(lastSheet(model, [&] { model.tap(u"audit"_s); }), c.english);
        // Created after the English sheet was read and gone at the end of the loop body, so the
        // next row starts in English again.
        test::HomeLanguage serbian(u"sr"_s);
        EXPECT_EQ(lastSheet(model, [&] { model.tap(u"audit"_s); }), c.serbian);
    }
}

// The numbers are picked for the Serbian rule, which looks at the last digits: 21 takes the
// singular like 1, while 11 does not. English uses the singular for 1 alone, so 21 tells the two
// rules apart.
TEST(ServicesStatusModelTest, PendingPluralsFollowTheLanguageRules)
{
    struct Case { int n; const char *english; const char *serbian; };
    const std::vector<Case> cases{
        {1, "1 invoice waiting to sync", "1 račun čeka sinhronizaciju"},
        {2, "2 invoices waiting to sync", "2 računa čeka sinhronizaciju"},
        {5, "5 invoices waiting to sync", "5 računa čeka sinhronizaciju"},
        {11, "11 invoices waiting to sync", "11 računa čeka sinhronizaciju"},
        {21, "21 invoices waiting to sync", "21 račun čeka sinhronizaciju"},
    };
    for (const char *language : {"en", "sr"}) {
        test::HomeLanguage texts(QString::fromLatin1(language));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(language) + std::to_string(c.n));
            // The std::string makes this a comparison of text; two char pointers would compare
            // addresses. The expected texts hold letters outside Latin-1, hence fromUtf8.
            EXPECT_EQ(ServicesStatusModel::pendingInvoicesText(c.n),
                      QString::fromUtf8(language == std::string("en") ? c.english : c.serbian));
        }
    }
}

// A count that cannot be read gives the same line as an empty outbox, and the failure does not
// affect the status, which follows the token.
TEST(ServicesStatusModelTest, AuditSheetWithAFailedOutboxCountAndAReadyToken)
{
    test::FakeClock clock;
    FakeHomeServices services;
    services.outboxFails = true;
    services.validToken = true;
    ServicesStatusModel model(&services, false);
    test::settle();
    EXPECT_EQ(lastSheet(model, [&] { model.tap(u"audit"_s); }),
              (QStringList{u"Audit Service"_s, u"Status = Running"_s, u"Last Sync Result = No sync attempts"_s,
                           u"Pending Invoices = All invoices synced"_s}));
}

TEST(ServicesStatusModelTest, NewLinkListsRecheckTheTiles)
{
    test::FakeClock clock;
    FakeHomeServices services;
    services.links = {ConnectionKind::none};
    services.internet = false;
    ServicesStatusModel model(&services, false);
    test::settle();
    EXPECT_EQ(status(model, "connectivity"), u"inactive"_s);
    // Set before the announcement, because the recheck it triggers asks for reachability as well
    // as taking the new link list.
    services.internet = true;
    services.announceLinks({ConnectionKind::wifi});
    test::settle();
    EXPECT_EQ(status(model, "connectivity"), u"active"_s);
    EXPECT_EQ(model.tile(u"connectivity"_s).value(u"icon"_s), u"wifi"_s);
}

} // namespace
} // namespace korvena
