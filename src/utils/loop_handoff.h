#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace korvena {

// A value made on another thread for coroutines on the event loop. Handing it over posts one call
// to the loop, which keeps the value and resumes every coroutine awaiting it; awaiting a value
// already there does not suspend. A QFuture's awaiter makes a watcher object per await and posts
// several events to the loop for each, which an invoice pays on every card operation and pool job.
//
// Copies share the value. Awaited on the event loop, handed over once from any thread, copied and
// dropped anywhere.
template<typename T>
class LoopHandoff
{
public:
    // From any thread; a second handover is ignored.
    void handOver(T value) const
    {
        QCoreApplication *loop = QCoreApplication::instance();
        if (!loop)
            return; // the program is ending: nobody is left to resume
        QMetaObject::invokeMethod(
            loop,
            [state = m_state, value = std::move(value)]() mutable {
                if (state->value)
                    return;
                state->value.emplace(std::move(value));
                // Resuming one may drop the last copy but the one held here.
                const std::vector<std::coroutine_handle<>> waiting = std::exchange(state->waiting, {});
                for (const std::coroutine_handle<> awaiting : waiting)
                    awaiting.resume();
            },
            Qt::QueuedConnection);
    }

    [[nodiscard]] bool isReady() const { return m_state->value.has_value(); }

    bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> awaiting) { m_state->waiting.push_back(awaiting); }
    T await_resume() const { return *m_state->value; }

private:
    struct State
    {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiting;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace korvena
