/*
 * Drives the notification service through device status reports and direct posts, then checks the
 * active list, the history and the number of change signals. The fixture puts its own counter in
 * place of the clock source, so time moves only when a test advances it. The two lists follow
 * different rules: the active one holds a single notice per type, while history keeps up to a
 * hundred posts and leaves out a repeated message within five seconds. The text constants must
 * match the service's own wording, as the status tests compare messages and their order.
 */
#include "services/notification/notification_service.h"
#include "utils/clock.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace korvena;
using namespace Qt::StringLiterals;

namespace {

// A clock that stands still unless the test moves it, so that many notifications share a millisecond.
class NotificationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::setSource([this] { return m_now; });
        QObject::connect(&service, &NotificationService::changed, &service, [this] { ++changes; });
    }
    // The source set above captures this fixture; left in place, it would read a destroyed object
    // after the test.
    void TearDown() override { Clock::setSource({}); }
    void advanceMicroseconds(std::int64_t micros) { m_now += micros; }

    // Keeps the service's order, which the tests rely on: a newly raised notice is expected at the
    // end.
    QStringList activeMessages() const
    {
        QStringList messages;
        for (const NotificationModel &n : service.activeNotifications())
            messages.append(n.message);
        return messages;
    }

    NotificationService service;
    // Counts emissions of changed, so a test can tell a call that did nothing from one that
    // altered something.
    int changes = 0;

private:
    // In microseconds, while notification ids carry milliseconds: this start value gives ids
    // beginning with 1750000000000.
    std::int64_t m_now = 1'750'000'000'000'000LL;
};

const QString missing = u"Smart card is missing or unavailable"_s;
const QString notConfigured = u"Smart card needs configuration"_s;
const QString enterPin = u"Enter PIN code for secure element"_s;
const QString ready = u"E-SDC is ready to sign invoices"_s;

} // namespace

TEST_F(NotificationServiceTest, DeviceStatusRulesOfTheCallers)
{
    // Card inserted.
    service.updateDeviceStatus({true, false, false, std::nullopt});
    EXPECT_EQ(activeMessages(), (QStringList{notConfigured, enterPin}));

    // Card removed: the missing notice joins, the other two stay.
    advanceMicroseconds(1000);
    // The empty values report nothing about their fields, which is why the configuration and PIN
    // notices are left alone.
    service.updateDeviceStatus({false, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(activeMessages(), (QStringList{notConfigured, enterPin, missing}));

    // Card back, then a PIN check that passed: only readiness remains.
    service.updateDeviceStatus({true, false, false, std::nullopt});
    EXPECT_EQ(activeMessages(), (QStringList{notConfigured, enterPin}));
    // The second value is empty, yet the configuration notice must go as well, so it is the passed
    // PIN check with readiness that clears it.
    service.updateDeviceStatus({std::nullopt, std::nullopt, true, true});
    EXPECT_EQ(activeMessages(), (QStringList{ready}));
    EXPECT_EQ(service.activeNotifications().first().type, NotificationType::readyToSign);
    EXPECT_EQ(service.activeNotifications().first().icon(), "check_circle");
    EXPECT_EQ(service.activeNotifications().first().color(), 0xFF4CAF50u);

    // Reader lost: missing only.
    service.updateDeviceStatus({false, false, false, false});
    // The second and third values are false as they were on insertion, but with the card reported
    // out they raise no configuration or PIN notice.
    EXPECT_EQ(activeMessages(), (QStringList{missing}));
}

TEST_F(NotificationServiceTest, OneActivePerTypeAndHistoryKeepsDuplicatesApartByFiveSeconds)
{
    service.showStatusNotification(enterPin, NotificationType::enterPinRequired);
    advanceMicroseconds(4'999'999);
    service.showStatusNotification(enterPin, NotificationType::enterPinRequired);
    ASSERT_EQ(service.activeNotifications().size(), 1);
    EXPECT_EQ(service.history().size(), 1);    // inside the window

    // By now 9,999,999 microseconds have passed since the entry in history and 5,000,000 since the
    // repeat that was left out, so this post gets an entry of its own.
    advanceMicroseconds(5'000'000);
    service.showStatusNotification(enterPin, NotificationType::enterPinRequired);
    EXPECT_EQ(service.activeNotifications().size(), 1);
    EXPECT_EQ(service.history().size(), 2);

    // A different message is never a duplicate.
    service.showStatusNotification(ready, NotificationType::readyToSign);
    EXPECT_EQ(service.history().size(), 3);
}

TEST_F(NotificationServiceTest, HistoryHoldsTheLatestHundred)
{
    // The clock stands still here, so the texts must differ; equal ones would count as duplicates
    // and history would not fill. The 101st post pushes out notice 0.
    for (int i = 0; i < 101; ++i)
        service.showStatusNotification(u"notice %1"_s.arg(i), NotificationType::commandInProgress);
    ASSERT_EQ(service.history().size(), 100);
    EXPECT_EQ(service.history().first().message, u"notice 1"_s);
    EXPECT_EQ(service.history().last().message, u"notice 100"_s);
}

TEST_F(NotificationServiceTest, IdsAreUniqueWithinOneMillisecondSoDismissingOneKeepsTheOther)
{
    advanceMicroseconds(3'600'000'000LL);    // a millisecond no earlier test used
    service.updateDeviceStatus({true, false, false, std::nullopt});    // both in the same millisecond
    const QList<NotificationModel> active = service.activeNotifications();
    ASSERT_EQ(active.size(), 2);
    // The first id in a millisecond is the bare clock value: 1,750,000,000,000 plus 3,600,000
    // milliseconds for the hour added above. Later ids in that millisecond get a dash and a
    // suffix.
    EXPECT_EQ(active[0].id.toStdString(), "1750003600000");
    EXPECT_TRUE(active[1].id.startsWith(u"1750003600000-"_s)) << active[1].id.toStdString();

    service.dismissNotification(active[0].id);
    EXPECT_EQ(activeMessages(), (QStringList{enterPin}));

    // These are created without the service and with the clock unmoved, so uniqueness cannot
    // depend on a service object or on time passing.
    QSet<QString> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(NotificationModel::create(NotificationType::timeForAudit, u"x"_s).id);
    EXPECT_EQ(ids.size(), 50);
}

TEST_F(NotificationServiceTest, DismissAllClearAndDispose)
{
    service.updateDeviceStatus({true, false, false, std::nullopt});
    // Dismissing empties the active list but leaves both entries in history.
    service.dismissAll();
    EXPECT_TRUE(service.activeNotifications().isEmpty());
    EXPECT_EQ(service.history().size(), 2);

    // The status map still names the dismissed notifications: clearing them changes nothing.
    const int before = changes;
    service.updateDeviceStatus({std::nullopt, std::nullopt, true, std::nullopt});
    EXPECT_EQ(changes, before);

    service.showStatusNotification(ready, NotificationType::readyToSign);
    // The reverse of dismissing: history is emptied and the active notice stays.
    service.clearHistory();
    EXPECT_TRUE(service.history().isEmpty());
    EXPECT_EQ(service.activeNotifications().size(), 1);

    service.clearAll();
    EXPECT_TRUE(service.activeNotifications().isEmpty());

    service.showStatusNotification(ready, NotificationType::readyToSign);
    // Taken before dispose, so that the dismissal below names a notice that is still active and
    // would otherwise remove it.
    const QString id = service.activeNotifications().first().id;
    service.dispose();
    // Read after dispose, so a signal sent by dispose itself would not disturb the comparison at
    // the end.
    const int afterDispose = changes;
    service.dismissNotification(id);
    EXPECT_EQ(service.activeNotifications().size(), 1);
    service.clearAll();    // listeners were released
    EXPECT_EQ(changes, afterDispose);
}

TEST_F(NotificationServiceTest, AStatusIsPostedWhenItChangesNotAtEveryReport)
{
    service.updateDeviceStatus({true, false, false, std::nullopt});
    // A PIN check per invoice, many seconds apart: readiness is posted once.
    for (int invoice = 0; invoice < 150; ++invoice) {
        // Six seconds is outside the five-second duplicate window, so the single history entry for
        // readiness comes from comparing statuses and not from that window.
        advanceMicroseconds(6'000'000);
        service.updateDeviceStatus({std::nullopt, std::nullopt, true, true});
    }
    EXPECT_EQ(activeMessages(), (QStringList{ready}));
    EXPECT_EQ(service.history().size(), 3) << "card inserted (two), then ready once";

    // A dismissed one does not come back while nothing changes; a real change posts again.
    const int before = changes;
    service.dismissAll();
    service.updateDeviceStatus({std::nullopt, std::nullopt, true, true});
    EXPECT_TRUE(service.activeNotifications().isEmpty());
    // The one signal comes from dismissAll; the repeated report sends none.
    EXPECT_EQ(changes, before + 1);
    advanceMicroseconds(6'000'000);
    service.updateDeviceStatus({false, std::nullopt, std::nullopt, std::nullopt});
    // Readiness has to be reported as false in between, or the next true would be no change and
    // post nothing.
    service.updateDeviceStatus({std::nullopt, std::nullopt, true, false});
    service.updateDeviceStatus({std::nullopt, std::nullopt, true, true});
    EXPECT_EQ(activeMessages(), (QStringList{ready}));
    // The three entries from before, plus one for the removal and one for the renewed readiness;
    // the report of false adds none.
    EXPECT_EQ(service.history().size(), 5);

    // Dismissed, then the card out and back in: the removal and the insertion post again.
    service.updateDeviceStatus({true, false, false, std::nullopt});
    service.dismissAll();
    // No time passes between these reports, so repeated texts fall inside the duplicate window.
    // That window limits history, and the active list still has to show the notices again.
    service.updateDeviceStatus({false, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(activeMessages(), (QStringList{missing}));
    service.dismissAll();
    service.updateDeviceStatus({true, false, false, std::nullopt});
    EXPECT_EQ(activeMessages(), (QStringList{notConfigured, enterPin}));
}
