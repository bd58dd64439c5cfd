#pragma once

#include "utils/loop_handoff.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvena {

template<typename T>
struct OffLoopOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<>
struct OffLoopOutcome<void>
{
    std::exception_ptr error;
};

// One thread for bookkeeping that no sale waits for (listing stored invoices, the card start's
// recovery), so that it never stands in the queue before the storing jobs of the global pool.
// Lives to the end of the process.
inline QThreadPool *backgroundPool()
{
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(1);
        return created;
    }();
    return pool;
}

// Starts blocking work on the global thread pool (or the one given); its result or failure comes
// back to the event loop as a value, for callers that start several jobs and await them together.
// A plain function: g++ 12 frees lambda captures made inside a coroutine twice.
template<typename F>
LoopHandoff<OffLoopOutcome<std::invoke_result_t<F>>> startOffLoop(F work,
                                                                   QThreadPool *pool = QThreadPool::globalInstance())
{
    using T = std::invoke_result_t<F>;
    LoopHandoff<OffLoopOutcome<T>> result;
    pool->start([result, work = std::move(work)]() mutable {
        OffLoopOutcome<T> outcome;
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        result.handOver(std::move(outcome));
    });
    return result;
}

// Runs blocking work (a folder listing, a batch of file reads) on the global thread pool and
// completes on the event loop with its result or its failure.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> runOffLoop(F work, QThreadPool *pool = QThreadPool::globalInstance())
{
    using T = std::invoke_result_t<F>;
    OffLoopOutcome<T> outcome = co_await startOffLoop(std::move(work), pool);
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace korvena
