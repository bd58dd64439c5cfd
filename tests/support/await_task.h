#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace korvena::test {

// Runs the event loop until the task completes and hands back its result or rethrows its failure.
// A task still running after the time-out fails the test with an exception; its frame is left alive
// on purpose, since it may still be resumed by the loop.
template<typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    struct State
    {
        QEventLoop loop;
        bool done = false;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    };
    auto *state = new State;
    auto runner = [](QCoro::Task<T> inner, State *s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(inner);
            else
                s->value.emplace(co_await std::move(inner));
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->loop.quit();
    };
    auto running = runner(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(timeout, &state->loop, [state] { state->loop.quit(); });
        state->loop.exec();
    }
    if (!state->done) {
        new QCoro::Task<>(std::move(running));    // kept alive with the state
        throw std::runtime_error("task did not complete within the time-out");
    }
    std::unique_ptr<State> owner(state);
    if (owner->error)
        std::rethrow_exception(owner->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*owner->value);
}

// Runs the event loop until the condition holds or the time-out passes; returns whether it held.
template<typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    if (condition())
        return true;
    loop.exec();
    return condition();
}

} // namespace korvena::test
