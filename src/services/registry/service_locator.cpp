/*
 * Keeps type-erased registrations keyed by type and turns a lookup into an object according to the
 * registration's kind. The templates in the header erase the type and call getAny or getAnyAsync
 * here; both go through find, so an unknown type ends in the same StateError. A made singleton
 * lives in its Registration until reset clears the map, and objects still held elsewhere outlive
 * that.
 */
#include "services/registry/service_locator.h"

#include "utils/logger.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace korvena {

ServiceLocator &ServiceLocator::instance()
{
    static ServiceLocator locator;
    return locator;
}

std::shared_ptr<ServiceLocator::Registration> ServiceLocator::find(std::type_index type, const char *typeName) const
{
    const auto it = m_registrations.find(type);
    if (it == m_registrations.end())
        throw StateError(std::string("Service is not registered: ") + typeName);
    return it->second;
}

std::shared_ptr<void> ServiceLocator::getAny(std::type_index type, const char *typeName)
{
    const std::shared_ptr<Registration> registration = find(type, typeName);
    switch (registration->kind) {
    case Kind::factory:
        return registration->create();
    case Kind::lazySingleton:
        // The instance is stored after create returns, so a create that throws leaves it empty and
        // the next lookup tries again.
        if (!registration->instance)
            registration->instance = registration->create();
        return registration->instance;
    case Kind::asyncLazySingleton:
        if (!registration->instance)
            throw StateError(registration->name.toStdString() + " is not ready yet; look it up asynchronously");
        return registration->instance;
    }
    return {};
}

QCoro::Task<std::shared_ptr<void>> ServiceLocator::getAnyAsync(std::type_index type, const char *typeName)
{
    const std::shared_ptr<Registration> registration = find(type, typeName);
    if (registration->kind != Kind::asyncLazySingleton)
        co_return getAny(type, typeName);
    if (registration->instance)
        co_return std::as_const(registration->instance); // a plain lvalue would be moved from
    // The registration is held here, so a reset meanwhile cannot pull it away from under us.
    const AsyncLock::Guard guard = co_await registration->creating.lock();
    // Checked again under the lock: of two lookups that both found no instance, the second gets
    // here after the first has stored one and must not make another.
    if (!registration->instance) {
        registration->instance = co_await registration->createAsync();
    }
    co_return std::as_const(registration->instance); // a plain lvalue would be moved from
}

QString ServiceLocator::nameOf(std::type_index type) const
{
    const auto it = m_registrations.find(type);
    return it == m_registrations.end() ? QString() : it->second->name;
}

// The coroutine holds a reference to the list, so the list must outlive the last await.
QCoro::Task<> ServiceLocator::reset(const std::vector<QString> &order)
{
    for (const QString &name : order) {
        std::shared_ptr<Registration> registration;
        std::type_index type(typeid(void));
        for (const auto &[key, candidate] : m_registrations) {
            if (candidate->name == name) {
                registration = candidate;
                type = key;
                break;
            }
        }
        if (!registration)
            continue;
        // An asynchronous service that was never made throws here. Any failure is logged and the
        // walk goes on with the next name.
        try {
            // A plain lookup, as anywhere else: it makes a lazy service that was never used.
            const std::shared_ptr<void> service = getAny(type, "");
            if (registration->dispose)
                co_await registration->dispose(service);
            else
                Logger::log(Logger::Level::info, u"Skipping "_s + name + u" - no dispose method"_s);
            Logger::log(Logger::Level::info, u"Disposed "_s + name);
        } catch (...) {
            Logger::log(Logger::Level::warning, u"Failed to dispose "_s + name + u": "_s
                            + QString::fromStdString(exceptionText(std::current_exception())));
        }
    }
    // Cleared after the walk, so a disposal step can still look up other services. A registration
    // whose name is not in the order is dropped without its dispose step.
    m_registrations.clear();
}

} // namespace korvena
