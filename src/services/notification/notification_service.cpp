/*
 * Keeps the list of active notices and a bounded history, and emits changed() so that listeners
 * can read both again. A device status report is turned into showing or clearing one notice per
 * status type. A map remembers the last notice posted for each type, and its entry can outlive the
 * notice in the active list, which is how a dismissed notice stays away when the same status is
 * reported again.
 */
#include "services/notification/notification_service.h"

using namespace Qt::StringLiterals;

namespace korvena {

NotificationService::NotificationService(QObject *parent) : QObject(parent) {}

NotificationService::~NotificationService() = default;

// A field left unset clears its notice instead of keeping it. A report with only readyToSign =
// true removes the card, configuration and PIN notices and shows the ready one.
void NotificationService::updateDeviceStatus(const DeviceStatus &status)
{
    // Callers report the status at every PIN check, and a notice posted each time would crowd the
    // real ones out of the history: there a status already held with the same text is left as it
    // is. A report of the card's presence (taken out, put in, reader lost) is a change and posts
    // again, also what the user dismissed.
    const bool cardChanged = status.smartCardInserted.has_value();
    const auto showStatus = [this, cardChanged](const QString &message, NotificationType type) {
        if (const auto it = m_statusNotifications.find(type);
            !cardChanged && it != m_statusNotifications.end() && it->second.message == message)
            return;
        showStatusNotification(message, type);
    };
    if (status.smartCardInserted == false) {
        // The configuration and PIN notifications stay as they are.
        showStatus(u"Smart card is missing or unavailable"_s, NotificationType::smartCardMissing);
    } else {
        clearStatusNotification(NotificationType::smartCardMissing);
        const bool inserted = status.smartCardInserted == true;
        if (inserted && status.smartCardConfigured == false)
            showStatus(u"Smart card needs configuration"_s, NotificationType::smartCardNotConfigured);
        else
            clearStatusNotification(NotificationType::smartCardNotConfigured);
        if (inserted && status.pinEntered == false)
            showStatus(u"Enter PIN code for secure element"_s, NotificationType::enterPinRequired);
        else
            clearStatusNotification(NotificationType::enterPinRequired);
    }
    if (status.readyToSign == true)
        showStatus(u"E-SDC is ready to sign invoices"_s, NotificationType::readyToSign);
    else
        clearStatusNotification(NotificationType::readyToSign);
    // No status field stands for these four, so every report ends them, whatever it holds.
    for (NotificationType type : {NotificationType::auditTransferInProgress, NotificationType::firmwareUpdateInProgress,
                                  NotificationType::commandInProgress, NotificationType::timeForAudit})
        clearStatusNotification(type);
}

void NotificationService::showStatusNotification(const QString &message, NotificationType type)
{
    if (const auto it = m_statusNotifications.find(type); it != m_statusNotifications.end()) {
        // Replaced below; this removal alone tells nobody.
        const QString oldId = it->second.id;
        m_active.removeIf([&oldId](const NotificationModel &n) { return n.id == oldId; });
    }
    const NotificationModel notification = NotificationModel::create(type, message, true);
    // Recorded before addNotification, which emits changed() directly: a listener that calls back
    // in already finds the new notice under its type.
    m_statusNotifications.insert_or_assign(type, notification);
    addNotification(notification);
}

void NotificationService::clearStatusNotification(NotificationType type)
{
    const auto it = m_statusNotifications.find(type);
    if (it == m_statusNotifications.end())
        return;
    // Copied because the erase destroys the entry that holds the id.
    const QString id = it->second.id;
    m_statusNotifications.erase(it);
    dismissNotification(id);
}

void NotificationService::addNotification(const NotificationModel &notification)
{
    m_active.append(notification);
    const std::int64_t now = notification.timestamp.microsecondsSinceEpoch();
    // Repeats are judged by text alone, not by type, and age is measured from the new notice's own
    // timestamp. The same text 4 s after a history entry (4,000,000 < 5,000,000) is left out of
    // the history but still becomes active; at exactly 5 s it is recorded again.
    const bool isRecentDuplicate = std::any_of(m_history.cbegin(), m_history.cend(), [&](const NotificationModel &n) {
        return n.message == notification.message
               && now - n.timestamp.microsecondsSinceEpoch() < duplicateWindowMicroseconds;
    });
    if (!isRecentDuplicate) {
        m_history.append(notification);
        while (m_history.size() > maxHistory)
            m_history.removeFirst();
    }
    notifyListeners();
}

void NotificationService::dismissNotification(const QString &id)
{
    if (m_isDisposed)
        return;
    if (m_active.removeIf([&id](const NotificationModel &n) { return n.id == id; }) > 0)
        notifyListeners();
}

void NotificationService::dismissNonPersistent()
{
    // The ids are gathered first because dismissNotification removes from m_active, which must not
    // change during the loop. Each removal emits its own changed().
    QStringList ids;
    for (const NotificationModel &n : std::as_const(m_active))
        if (!n.persistent)
            ids.append(n.id);
    for (const QString &id : std::as_const(ids))
        dismissNotification(id);
}

void NotificationService::dismissAll()
{
    // The status map is kept, so a report with the same text and no card presence does not bring
    // the notice back.
    m_active.clear();
    notifyListeners();
}

void NotificationService::clearHistory()
{
    m_history.clear();
    notifyListeners();
}

void NotificationService::clearAll()
{
    m_active.clear();
    m_history.clear();
    // Unlike dismissAll, this forgets the status notices too, so the next report posts them
    // afresh.
    m_statusNotifications.clear();
    if (!m_isDisposed)
        notifyListeners();
}

void NotificationService::dispose()
{
    m_isDisposed = true;
    disconnect(this, &NotificationService::changed, nullptr, nullptr);
}

void NotificationService::notifyListeners()
{
    Q_EMIT changed();
}

} // namespace korvena
