#pragma once

#include "models/exceptions/app_exception.h"
#include "utils/async_lock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace korvena {

// The one registry through which services are created and found. Services look each other up
// here at the point of use and keep no pointers to each other, so a restart takes effect
// everywhere. Everything runs on the event loop.
class ServiceLocator
{
public:
    enum class Kind {
        lazySingleton,      // made at the first lookup, then the same object until reset
        factory,            // a new object at every lookup
        asyncLazySingleton, // made by an asynchronous step at the first asynchronous lookup
    };

    template<typename T>
    using Create = std::function<std::shared_ptr<T>()>;
    template<typename T>
    using CreateAsync = std::function<QCoro::Task<std::shared_ptr<T>>()>;
    // The service's part of the disposal walk; an empty step means the type has none.
    template<typename T>
    using Dispose = std::function<QCoro::Task<>(T &)>;

    [[nodiscard]] static ServiceLocator &instance();

    // Registering creates nothing. A type registered twice keeps its first registration.
    template<typename T>
    void registerLazySingleton(QString name, Create<T> create, Dispose<T> dispose = {})
    {
        add<T>(std::move(name), Kind::lazySingleton, wrap(std::move(create)), {}, wrapDispose(std::move(dispose)));
    }
    template<typename T>
    void registerFactory(QString name, Create<T> create, Dispose<T> dispose = {})
    {
        add<T>(std::move(name), Kind::factory, wrap(std::move(create)), {}, wrapDispose(std::move(dispose)));
    }
    template<typename T>
    void registerLazySingletonAsync(QString name, CreateAsync<T> create, Dispose<T> dispose = {})
    {
        AnyCreateAsync anyCreate = [create = std::move(create)]() -> QCoro::Task<std::shared_ptr<void>> {
            co_return std::static_pointer_cast<void>(co_await create());
        };
        add<T>(std::move(name), Kind::asyncLazySingleton, {}, std::move(anyCreate), wrapDispose(std::move(dispose)));
    }

    template<typename T>
    [[nodiscard]] bool isRegistered() const
    {
        return m_registrations.contains(std::type_index(typeid(T)));
    }

    // Plain lookup. Fails (StateError) for a type that is not registered and for an asynchronous
    // service that has not been made yet.
    template<typename T>
    [[nodiscard]] std::shared_ptr<T> get()
    {
        return std::static_pointer_cast<T>(getAny(std::type_index(typeid(T)), typeid(T).name()));
    }

    // Asynchronous lookup: waits for an asynchronous service to be made (once, however many
    // lookups wait for it); any other kind is looked up as by get().
    template<typename T>
    [[nodiscard]] QCoro::Task<std::shared_ptr<T>> getAsync()
    {
        co_return std::static_pointer_cast<T>(co_await getAnyAsync(std::type_index(typeid(T)), typeid(T).name()));
    }

    // The name a type was registered under, for the diagnostic lines.
    [[nodiscard]] QString nameOf(std::type_index type) const;

    // Runs the disposal walk over `order` (names), then drops every registration.
    QCoro::Task<> reset(const std::vector<QString> &order);

private:
    using AnyCreate = std::function<std::shared_ptr<void>()>;
    using AnyCreateAsync = std::function<QCoro::Task<std::shared_ptr<void>>()>;
    using AnyDispose = std::function<QCoro::Task<>(const std::shared_ptr<void> &)>;

    struct Registration
    {
        QString name;
        Kind kind = Kind::lazySingleton;
        AnyCreate create;
        AnyCreateAsync createAsync;
        AnyDispose dispose;
        std::shared_ptr<void> instance;
        AsyncLock creating; // asynchronous creation runs once; later lookups wait their turn
    };

    template<typename T>
    static AnyCreate wrap(Create<T> create)
    {
        return [create = std::move(create)] { return std::static_pointer_cast<void>(create()); };
    }
    template<typename T>
    static AnyDispose wrapDispose(Dispose<T> dispose)
    {
        if (!dispose)
            return {};
        return [dispose = std::move(dispose)](const std::shared_ptr<void> &service) {
            return dispose(*std::static_pointer_cast<T>(service));
        };
    }
    template<typename T>
    void add(QString name, Kind kind, AnyCreate create, AnyCreateAsync createAsync, AnyDispose dispose)
    {
        const std::type_index type(typeid(T));
        if (m_registrations.contains(type))
            return;
        auto registration = std::make_shared<Registration>();
        registration->name = std::move(name);
        registration->kind = kind;
        registration->create = std::move(create);
        registration->createAsync = std::move(createAsync);
        registration->dispose = std::move(dispose);
        m_registrations.emplace(type, std::move(registration));
    }

    std::shared_ptr<void> getAny(std::type_index type, const char *typeName);
    QCoro::Task<std::shared_ptr<void>> getAnyAsync(std::type_index type, const char *typeName);
    std::shared_ptr<Registration> find(std::type_index type, const char *typeName) const;

    std::map<std::type_index, std::shared_ptr<Registration>> m_registrations;
};

[[nodiscard]] inline ServiceLocator &serviceLocator()
{
    return ServiceLocator::instance();
}

// Hands out a process-wide object through the registry without ever deleting it.
template<typename T>
[[nodiscard]] std::shared_ptr<T> unownedService(T &service)
{
    return std::shared_ptr<T>(&service, [](T *) {});
}

} // namespace korvena
