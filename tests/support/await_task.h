#pragma once

#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace korvena::test {

// Runs the event loop until the task completes or the time-out passes; empty on time-out.
template<typename T>
std::optional<T> awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    struct State
    {
        std::optional<T> result;
        QEventLoop loop;
    };
    auto state = std::make_shared<State>();
    auto continuation = task.then([weak = std::weak_ptr<State>(state)](T value) {
        if (auto s = weak.lock()) {
            s->result = std::move(value);
            s->loop.quit();
        }
    });
    QTimer::singleShot(timeout, &state->loop, &QEventLoop::quit);
    if (!state->result)
        state->loop.exec();
    return std::move(state->result);
}

} // namespace korvena::test
