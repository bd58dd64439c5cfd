#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvena {

// A listener's hold on a stream. Copies share the hold; cancel() ends it for all of them.
// Events already queued for a cancelled listener are dropped.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<bool> active) : m_active(std::move(active)) {}

    void cancel()
    {
        if (m_active)
            *m_active = false;
        m_active.reset();
    }
    [[nodiscard]] bool isActive() const { return m_active && *m_active; }

private:
    std::shared_ptr<bool> m_active;
};

// A broadcast stream of values on the event loop. Listeners are called later in the loop, on
// their context object's thread, never inside add(); each listener sees the events in the order
// they were added. An event added while nobody listens is lost. A listener whose context object
// is destroyed is dropped.
template<typename T>
class Stream
{
public:
    using ValueHandler = std::function<void(const T &)>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    using DoneHandler = std::function<void()>;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    Subscription listen(QObject *context, ValueHandler onValue, ErrorHandler onError = {}, DoneHandler onDone = {})
    {
        return addListener(context, std::move(onValue), std::move(onError), std::move(onDone), std::nullopt);
    }

    void add(const T &value)
    {
        if (m_closed)
            return;
        forEachListener([&](const std::shared_ptr<Listener> &listener) { post(listener, value); });
    }

    void addError(std::exception_ptr error)
    {
        if (m_closed)
            return;
        forEachListener([&](const std::shared_ptr<Listener> &listener) {
            QMetaObject::invokeMethod(listener->context.data(), [listener, error] {
                if (*listener->active && listener->onError)
                    listener->onError(error);
            }, Qt::QueuedConnection);
        });
    }

    // Ends the stream: listeners get their done call, later events are ignored.
    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        forEachListener([](const std::shared_ptr<Listener> &listener) {
            QMetaObject::invokeMethod(listener->context.data(), [listener] {
                if (*listener->active && listener->onDone)
                    listener->onDone();
                *listener->active = false;
            }, Qt::QueuedConnection);
        });
        m_listeners.clear();
    }

    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] bool hasListener() const
    {
        for (const auto &listener : m_listeners) {
            if (*listener->active && listener->context)
                return true;
        }
        return false;
    }

protected:
    // A listener whose first event is the given value, queued before anything added later.
    Subscription addListener(QObject *context, ValueHandler onValue, ErrorHandler onError, DoneHandler onDone,
                             const std::optional<T> &first)
    {
        auto listener = std::make_shared<Listener>();
        listener->context = context;
        listener->onValue = std::move(onValue);
        listener->onError = std::move(onError);
        listener->onDone = std::move(onDone);
        listener->active = std::make_shared<bool>(true);
        Subscription subscription(listener->active);
        if (m_closed) {
            if (first)
                post(listener, *first);
            QMetaObject::invokeMethod(context, [listener] {
                if (*listener->active && listener->onDone)
                    listener->onDone();
                *listener->active = false;
            }, Qt::QueuedConnection);
            return subscription;
        }
        m_listeners.push_back(listener);
        if (first)
            post(listener, *first);
        return subscription;
    }

private:
    struct Listener
    {
        QPointer<QObject> context;
        ValueHandler onValue;
        ErrorHandler onError;
        DoneHandler onDone;
        std::shared_ptr<bool> active;
    };

    static void post(const std::shared_ptr<Listener> &listener, const T &value)
    {
        QMetaObject::invokeMethod(listener->context.data(), [listener, value] {
            if (*listener->active && listener->onValue)
                listener->onValue(value);
        }, Qt::QueuedConnection);
    }

    template<typename F>
    void forEachListener(F &&f)
    {
        std::erase_if(m_listeners, [](const std::shared_ptr<Listener> &l) { return !*l->active || !l->context; });
        // A copy: a listener may not run now, but keep the walk safe against changes anyway.
        const auto listeners = m_listeners;
        for (const auto &listener : listeners)
            f(listener);
    }

    std::vector<std::shared_ptr<Listener>> m_listeners;
    bool m_closed = false;
};

} // namespace korvena
