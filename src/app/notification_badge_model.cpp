/*
 * Keeps a count of the active notifications and signals only when it changes: construction and
 * each registry rebuild run bind, which connects to the registered service and ends in refresh,
 * and the service's changed signal runs refresh again.
 */
#include "app/notification_badge_model.h"

#include "services/notification/notification_service.h"
#include "services/registry/service_locator.h"
#include "services/registry/service_registry_events.h"

using namespace Qt::StringLiterals;

namespace korvena {

NotificationBadgeModel::NotificationBadgeModel(QObject *parent) : QObject(parent)
{
    connect(&ServiceRegistryEvents::instance(), &ServiceRegistryEvents::rebuilt, this, &NotificationBadgeModel::bind);
    bind();
}

QString NotificationBadgeModel::badgeText(int count)
{
    if (count <= 0)
        return {};
    return count > 9 ? u"9+"_s : QString::number(count);
}

void NotificationBadgeModel::bind()
{
    // Without this, binding again to the same service would run refresh twice per change; on the
    // first call the connection is empty and nothing happens.
    disconnect(m_connection);
    if (serviceLocator().isRegistered<NotificationService>()) {
        const std::shared_ptr<NotificationService> service = serviceLocator().get<NotificationService>();
        m_connection = connect(service.get(), &NotificationService::changed, this, &NotificationBadgeModel::refresh);
    }
    // Runs even with no service registered, so the count falls back to 0.
    refresh();
}

void NotificationBadgeModel::refresh()
{
    int count = 0;
    // Looked up at each use: the service of the moment, never one kept from before a restart.
    if (serviceLocator().isRegistered<NotificationService>())
        count = static_cast<int>(serviceLocator().get<NotificationService>()->activeNotifications().size());
    if (count == m_count)
        return;
    m_count = count;
    Q_EMIT countChanged();
}

} // namespace korvena
