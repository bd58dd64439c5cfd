#pragma once

#include "utils/bytes.h"

#include <QFuture>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

namespace korvena::pcsc {

// Blocking pcsc-lite calls. Everything here runs on a worker of pool(), never on the event loop;
// failures are std::runtime_error with "SCardX failed with error 0x%08x".

// One PC/SC context in user scope, released on every path.
class Context
{
public:
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    [[nodiscard]] std::intptr_t handle() const { return m_handle; }
    // Every reader name (pcsc-lite's multi-string); no reader attached gives the empty list.
    [[nodiscard]] QStringList listReaders() const;

private:
    std::intptr_t m_handle = 0;
};

// One card connection. Shared mode with T=0 or T=1, closed leaving the card powered, unless
// made by connectForReset (T=1 only, closed resetting the card).
class Card
{
public:
    Card(const Context &context, const QString &reader);
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    [[nodiscard]] static Card connectForReset(const Context &context, const QString &reader);

    // One transmission with the active protocol's PCI; answers up to 65548 bytes.
    [[nodiscard]] Bytes transmit(const Bytes &command) const;

private:
    Card(const Context &context, const QString &reader, unsigned long protocols, unsigned long disposition);
    Card(Card &&other) noexcept;

    std::intptr_t m_handle = 0;
    unsigned long m_protocol = 0;
    unsigned long m_disposition = 0;
    bool m_connected = false;
};

// The pool of our own that runs the blocking calls; a few threads, so that a stuck listing
// cannot starve an exchange.
[[nodiscard]] QThreadPool &pool();

template<typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<T> awaitOutcome(QFuture<Outcome<T>> future)
{
    Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    T value = std::move(*outcome.value);
    co_return value;
}

// Runs a blocking job on pool() and awaits it; the job's exception reaches the awaiting coroutine.
// Not a coroutine itself: the job is handed to the worker before anything is suspended.
template<typename F, typename T = std::invoke_result_t<F>>
QCoro::Task<T> run(F job)
{
    QFuture<Outcome<T>> future = QtConcurrent::run(&pool(), [job = std::move(job)]() -> Outcome<T> {
        try {
            return Outcome<T>{job(), nullptr};
        } catch (...) {
            return Outcome<T>{std::nullopt, std::current_exception()};
        }
    });
    return awaitOutcome<T>(std::move(future));
}

template<typename F>
QCoro::Task<bool> runVoid(F job)
{
    return run([job = std::move(job)] {
        job();
        return true;
    });
}

// A reader listing that gives up waiting after `timeout` (none then); the job itself finishes
// on its worker and its result is dropped.
QCoro::Task<std::optional<QStringList>> listReadersWithin(std::chrono::milliseconds timeout);

} // namespace korvena::pcsc
