/*
 * Checks the view models behind the notifications, error log export, data explorer and about
 * screens without any QML. Pure rules such as time texts, badges and path checks are tested
 * through static functions with tables of cases. The stateful models run against fixture services
 * and a fake clock, so that expected dates and ages are fixed. Explorer loading is asynchronous,
 * so those tests process events until the model has finished before they look at its state.
 */
#include "maintenance/maintenance_fixture.h"

#include "app/about/about_view_model.h"
#include "app/about/widgets/error_log_export_dialog_model.h"
#include "app/explorer/explore_data_view_model.h"
#include "app/notifications/notifications_view_model.h"
#include "l10n/locale_controller.h"
#include "models/log/error_log_export_range.h"
#include "services/notification/notification_service.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

#include <QTemporaryDir>

using namespace korvena;
using namespace Qt::StringLiterals;
using korvena::test::awaitTask;
using korvena::test::processEventsUntil;

// Ages are cut down to whole units, never rounded up: 59 seconds is still "Just now", 23 hours and
// 59 minutes reads "23 hours ago", and 49 hours reads "2 days ago". The unit stays plural even for
// one.
TEST(NotificationsViewModelRules, TimeAgoAndBadge)
{
    const DateTime now = DateTime::parse("2024-03-15T12:00:00.000");
    struct Case { std::int64_t secondsAgo; const char *text; };
    for (const Case &c : std::vector<Case>{{0, "Just now"},
                                           {59, "Just now"},
                                           {60, "1 minutes ago"},
                                           {59 * 60, "59 minutes ago"},
                                           {60 * 60, "1 hours ago"},
                                           {23 * 3600 + 59 * 60, "23 hours ago"},
                                           {24 * 3600, "1 days ago"},
                                           {49 * 3600, "2 days ago"}}) {
        SCOPED_TRACE(c.secondsAgo);
        // The age is negated to put the event before now and scaled to microseconds. The 64-bit
        // field matters here: 49 hours is 176,400,000,000 microseconds, too much for 32 bits.
        EXPECT_EQ(NotificationsViewModel::timeAgo(now.addMicroseconds(-c.secondsAgo * 1'000'000), now).toStdString(),
                  c.text);
    }
    struct Badge { int count; const char *text; };
    // Zero gives an empty text rather than "0", and the exact count ends at 9: both 10 and 120
    // become "9+".
    for (const Badge &b : std::vector<Badge>{{0, ""}, {1, "1"}, {3, "3"}, {9, "9"}, {10, "9+"}, {120, "9+"}}) {
        SCOPED_TRACE(b.count);
        EXPECT_EQ(NotificationsViewModel::badgeFor(b.count).toStdString(), b.text);
    }
}

class NotificationsViewModelTest : public test::MaintenanceTest
{
};

TEST_F(NotificationsViewModelTest, ClearAllEmptiesTheActiveTabAndTheBadgeButKeepsTheHistory)
{
    // Stands before the first status update, so that the ages checked below depend on the clock's
    // advance and not on the real time.
    test::FakeClock clock(DateTime::parse("2024-03-15T12:00:00.000"));
    auto service = serviceLocator().get<NotificationService>();
    NotificationsViewModel model;
    int changes = 0;
    QObject::connect(&model, &NotificationsViewModel::changed, [&] { ++changes; });
    // The two updates together leave three notifications. The 59 minutes between them separate the
    // oldest history entry from the newest.
    service->updateDeviceStatus(
        {.smartCardInserted = true, .smartCardConfigured = false, .pinEntered = false, .readyToSign = std::nullopt});
    clock.advance(std::chrono::minutes(59));
    service->updateDeviceStatus({.smartCardInserted = false, .smartCardConfigured = std::nullopt,
                                 .pinEntered = std::nullopt, .readyToSign = std::nullopt});
    // Only a lower bound, because one update may raise several notifications and the number of
    // signals for each is not part of the rule.
    EXPECT_GE(changes, 2);

    EXPECT_EQ(model.activeTabTitle(), u"Active (3)"_s);
    EXPECT_EQ(model.historyTabTitle(), u"History (3)"_s);
    EXPECT_EQ(model.badgeText(), u"3"_s);
    // Active oldest first; history newest first with its time line.
    EXPECT_EQ(model.activeNotifications().first().toMap()[u"message"_s], u"Smart card needs configuration"_s);
    const QVariantList history = model.history();
    EXPECT_EQ(history.first().toMap()[u"message"_s], u"Smart card is missing or unavailable"_s);
    EXPECT_EQ(history.first().toMap()[u"timeAgo"_s], u"Just now"_s);
    EXPECT_EQ(history.last().toMap()[u"timeAgo"_s], u"59 minutes ago"_s);
    EXPECT_EQ(history.first().toMap()[u"color"_s], u"#f44336"_s);
    EXPECT_EQ(history.first().toMap()[u"icon"_s], u"credit_card_off"_s);

    // All three entries survive this call, so device status notifications count as persistent, and
    // only clearAll() takes them off the active tab. The history is separate and keeps its three
    // entries until clearHistory().
    model.clearNonPersistent();
    EXPECT_EQ(model.activeCount(), 3);
    model.clearAll();
    EXPECT_EQ(model.activeTabTitle(), u"Active (0)"_s);
    EXPECT_EQ(model.badgeText(), u""_s);
    EXPECT_EQ(model.historyTabTitle(), u"History (3)"_s);
    model.clearHistory();
    EXPECT_EQ(model.historyTabTitle(), u"History (0)"_s);
}

TEST(ErrorLogExportDialog, OpensOnTheLastThirtyDaysAndKeepsStartBeforeEnd)
{
    // The range borders are local times, as the isUtc() check below shows, so the zone object
    // stays alive for both clocks in this test.
    ScopedTimeZone zone;
    {
        // Thirty days back from 15 March 2024 crosses 29 February: 15 days reach that leap day and
        // 15 more reach 14 February. The inner block ends this clock before the second one is
        // created.
        test::FakeClock clock(DateTime::parse("2024-03-15T18:30:00.000"));
        ErrorLogExportDialogModel model;
        EXPECT_EQ(model.startText(), u"2024-02-14"_s);
        EXPECT_EQ(model.endText(), u"2024-03-15"_s);
        // The range covers whole days whatever the time of opening: 18:30 plays no part, the start
        // is midnight and the end is the last second of its day.
        const ErrorLogExportRange range = model.range();
        EXPECT_EQ(range.rangeStart.toIso8601(), "2024-02-14T00:00:00.000");
        EXPECT_EQ(range.rangeEnd.toIso8601(), "2024-03-15T23:59:59.000");
        EXPECT_FALSE(range.rangeStart.isUtc());

        // The start picker runs from 2020-01-01 to the end date, the end picker from the start to today.
        model.setStartDate(QDate(2019, 12, 31));
        // Dates out of bounds are ignored, not clamped. The call above is one day before the
        // earliest date and this one is a day after the end, yet the start remains 14 February.
        model.setStartDate(QDate(2024, 3, 16));
        EXPECT_EQ(model.startDate(), QDate(2024, 2, 14));
        // One day after today, then one day before the start. Both are refused and the end stays
        // at 15 March.
        model.setEndDate(QDate(2024, 3, 16));
        model.setEndDate(QDate(2024, 2, 13));
        EXPECT_EQ(model.endDate(), QDate(2024, 3, 15));
        // The start has to move first, since an end before the current start would be refused.
        // Equal dates are allowed and give a range of one full day.
        model.setStartDate(QDate(2020, 1, 1));
        model.setEndDate(QDate(2020, 1, 1));
        EXPECT_EQ(model.range().rangeEnd.toIso8601(), "2020-01-01T23:59:59.000");
        // One day past the end, so it is refused even though it lies within the general bounds.
        model.setStartDate(QDate(2020, 1, 2));
        EXPECT_EQ(model.startDate(), QDate(2020, 1, 1));
    }
    // The same day in a year without a leap day: 15 days back is 28 February and 15 more is 13
    // February, not the 14th. Ten minutes past midnight checks that an early hour doesn't shift
    // the date.
    test::FakeClock clock(DateTime::parse("2023-03-15T00:10:00.000"));
    EXPECT_EQ(ErrorLogExportDialogModel().startText(), u"2023-02-13"_s);
}

class ExplorerTest : public test::MaintenanceTest
{
protected:
    // Has to follow each navigation that starts a load, otherwise the checks could see the state
    // before it. A failed ASSERT leaves only this helper, not the test that called it.
    void waitLoaded(ExploreDataViewModel &model)
    {
        ASSERT_TRUE(processEventsUntil([&] { return !model.isLoading(); }));
    }
    // Gives "name:kind" entries in the model's own order, so one comparison covers sorting and
    // classification together.
    static QStringList names(const ExploreDataViewModel &model)
    {
        QStringList list;
        for (const QVariant &item : model.items())
            list << item.toMap()[u"name"_s].toString() + u":"_s + item.toMap()[u"kind"_s].toString();
        return list;
    }
};

// The same model is used before and after the card is inserted: the second loadRootDirectory() has
// to replace the error with the listing, not merely add items beside it.
TEST_F(ExplorerTest, NoEnvironmentIsAnErrorWithRetry)
{
    ExploreDataViewModel model;
    model.loadRootDirectory();
    waitLoaded(model);
    EXPECT_EQ(model.errorMessage(), u"Environment not initialized"_s);
    EXPECT_FALSE(model.hasLocation());

    insertConfiguredCard();
    model.loadRootDirectory();
    waitLoaded(model);
    EXPECT_EQ(model.errorMessage(), u""_s);
    EXPECT_EQ(names(model), QStringList{u"KVTS0001:folder"_s});
}

TEST_F(ExplorerTest, ListsFoldersFirstStaysInsideTheRootAndShowsFilesAsText)
{
    const QString uidFolder = insertConfiguredCard();
    // Read only after the card has been configured, because without one there is no environment,
    // as the test above shows.
    const QString root = env()->currentEnv().hostFolder;
    // Written out of alphabetical order, so a listing that simply followed creation order would
    // not pass.
    write(uidFolder + u"/response/b.json"_s, "{\"b\":1}");
    write(uidFolder + u"/response/a.txt"_s, "text");
    QDir().mkpath(uidFolder + u"/response/A"_s);
    // The length is given explicitly because the data contains a zero byte, where a plain C string
    // would end.
    write(uidFolder + u"/response/bad.bin"_s, QByteArray("\xff\xfe\x00", 3));
    // A sibling whose name merely begins like the root.
    QDir().mkpath(root + u"-other"_s);

    ExploreDataViewModel model;
    model.loadRootDirectory();
    waitLoaded(model);
    EXPECT_EQ(model.currentDirectory(), ExploreDataViewModel::cleanPath(root));
    EXPECT_FALSE(model.canGoUp());
    // At the root this changes nothing and starts no load, so the directory can be checked at
    // once.
    model.navigateUp();
    EXPECT_EQ(model.currentDirectory(), ExploreDataViewModel::cleanPath(root));

    // The card's folder is the root's only entry, so index 0 opens it.
    model.openItem(0);
    waitLoaded(model);
    EXPECT_TRUE(model.canGoUp());
    EXPECT_EQ(names(model).first(), u"bad:folder"_s);
    // The "/./" and the trailing slash must be gone from the reported directory, since later
    // comparisons work on cleaned paths.
    model.loadDirectory(uidFolder + u"/./response/"_s);
    waitLoaded(model);
    EXPECT_EQ(model.currentDirectory(), ExploreDataViewModel::cleanPath(uidFolder + u"/response"_s));
    // The folder comes before the files, then the files follow by name. The kind tells JSON, plain
    // text and other files apart.
    EXPECT_EQ(names(model), (QStringList{u"A:folder"_s, u"a.txt:text"_s, u"b.json:json"_s, u"bad.bin:file"_s}));

    // Each request adds two entries, path and name, so a size of 2 means exactly one signal.
    QStringList files;
    QObject::connect(&model, &ExploreDataViewModel::fileRequested,
                     [&](const QString &path, const QString &name) { files << path << name; });
    // Index 2 is b.json in the listing above. Opening a file asks for a viewer through the signal
    // instead of changing the directory.
    model.openItem(2);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[1], u"b.json"_s);
    FileContentViewModel viewer;
    viewer.setPath(files[0]);
    ASSERT_TRUE(processEventsUntil([&] { return !viewer.isLoading(); }));
    EXPECT_EQ(viewer.text(), u"{\"b\":1}"_s);
    EXPECT_EQ(viewer.name(), u"b.json"_s);
    // The same viewer is reused for a second file. The byte 0xFF cannot occur in UTF-8, so
    // decoding fails and the error is shown instead of text.
    viewer.setPath(uidFolder + u"/response/bad.bin"_s);
    ASSERT_TRUE(processEventsUntil([&] { return !viewer.isLoading(); }));
    EXPECT_TRUE(viewer.errorMessage().startsWith(u"Error reading file: FormatException"_s)) << viewer.errorMessage().toStdString();

    model.loadDirectory(uidFolder + u"/response/A"_s);
    waitLoaded(model);
    EXPECT_TRUE(model.items().isEmpty());
    model.navigateUp();
    waitLoaded(model);
    EXPECT_EQ(model.currentDirectory(), ExploreDataViewModel::cleanPath(uidFolder + u"/response"_s));

    // Three ways out: a sibling that shares the root's name as a prefix, the parent directly, and
    // a path that enters the card's folder and then climbs two levels, which also ends at the
    // parent.
    for (const QString &outside : {root + u"-other"_s, root + u"/.."_s, root + u"/KVTS0001/../../"_s}) {
        SCOPED_TRACE(outside.toStdString());
        model.loadDirectory(outside);
        waitLoaded(model);
        EXPECT_EQ(model.errorMessage(), u"Access denied: Cannot navigate outside environment root"_s);
    }
    // Retry starts again at the root.
    model.loadRootDirectory();
    waitLoaded(model);
    EXPECT_EQ(model.currentDirectory(), ExploreDataViewModel::cleanPath(root));
    EXPECT_EQ(model.errorMessage(), u""_s);
}

// Paths are resolved before they are compared, and the match must end at a folder boundary.
// "/data/host/../host2" begins with the root's text but resolves to "/data/host2", so it is
// outside, while "/data/host/KVTS0001/../outbox" resolves to "/data/host/outbox" and is inside.
TEST(ExplorerRootCheck, PrefixOfTheNameIsNotInside)
{
    struct Case { const char *folder; bool inside; };
    for (const Case &c : std::vector<Case>{{"/data/host", true},
                                           {"/data/host/", true},
                                           {"/data/host/KVTS0001", true},
                                           {"/data/host/KVTS0001/../outbox", true},
                                           {"/data/host2", false},
                                           {"/data/host-other/x", false},
                                           {"/data", false},
                                           {"/data/host/../host2", false}}) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(ExploreDataViewModel::isWithinRoot(u"/data/host"_s, QString::fromLatin1(c.folder)), c.inside);
    }
}

TEST(AboutViewModelRules, AbsentDeviceFieldsReadInTheProgramsLanguage)
{
    LocaleController locale(nullptr);
    AboutViewModel model; // nothing read yet: every device field is absent
    struct Case { const char16_t *language; const char16_t *unknown; };
    // One model serves both languages, so the placeholder has to be looked up on each read, not
    // stored when the model is made. The serial number's "N/A" is the same in both.
    for (const Case &c : {Case{u"sr", u"Nepoznato"}, Case{u"en", u"Unknown"}}) {
        SCOPED_TRACE(QString::fromUtf16(c.language).toStdString());
        locale.setLanguage(QString::fromUtf16(c.language));
        EXPECT_EQ(model.model(), QString::fromUtf16(c.unknown));
        EXPECT_EQ(model.os(), QString::fromUtf16(c.unknown));
        EXPECT_EQ(model.serialNumber(), u"N/A"_s);
    }
}

TEST(AboutViewModelRules, DeviceFieldsAndResolution)
{
    // Logical size times pixel ratio: 1280 x 1.5 is 1920 and 720 x 1.5 is 1080. Fractions are cut
    // off, so 599.7 gives 599 and not 600.
    EXPECT_EQ(AboutViewModel::screenResolution(1280, 720, 1.5), u"1920 x 1080"_s);
    EXPECT_EQ(AboutViewModel::screenResolution(599.7, 400.2, 1.0), u"599 x 400"_s);
    AboutViewModel model;
    EXPECT_TRUE(model.isLoadingDevice());
    // Works synchronously: the loading flag is already false on the next line, with no events
    // processed.
    model.loadDeviceInfo();
    EXPECT_FALSE(model.isLoadingDevice());
    EXPECT_FALSE(model.model().isEmpty());
    EXPECT_TRUE(model.os().contains(u"Kernel"_s)) << model.os().toStdString();
    EXPECT_EQ(model.availableMemory(), u"N/A"_s);
    EXPECT_EQ(model.version(), QStringLiteral(KORVENA_VERSION));
    // "Version" and "Build" together are the version of this build's package.
    EXPECT_EQ(model.version() + u"+"_s + model.buildNumber(), QStringLiteral(KORVENA_PACKAGE_VERSION));
}
