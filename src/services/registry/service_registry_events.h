#pragma once

#include <QObject>

namespace korvena {

// Tells screens and view models that the service registry was filled anew (after a service
// restart), so that whatever they listen to is looked up again.
class ServiceRegistryEvents : public QObject
{
    Q_OBJECT
public:
    [[nodiscard]] static ServiceRegistryEvents &instance()
    {
        static ServiceRegistryEvents events;
        return events;
    }

Q_SIGNALS:
    void rebuilt();
};

} // namespace korvena
