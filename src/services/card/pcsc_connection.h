#pragma once

#include "utils/bytes.h"
#include "utils/loop_handoff.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace korvena::pcsc {

// Blocking pcsc-lite calls. Everything here runs on the card worker (or ContextAhead's thread),
// never on the event loop; failures are Error with "SCardX failed with error 0x%08x".

// A PC/SC call that failed, with pcsc-lite's code.
class Error : public std::runtime_error
{
public:
    Error(const std::string &text, std::uint32_t code) : std::runtime_error(text), m_code(code) {}
    [[nodiscard]] std::uint32_t code() const { return m_code; }
    // The card may have left the reader: no card, removed or unpowered. A reader does not always
    // report a quick swap, so the card there now may be another one.
    [[nodiscard]] bool meansCardLeft() const;

private:
    std::uint32_t m_code;
};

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
    // How many times a card came or went in the reader since pcscd started: another value means
    // another card, however quickly it was swapped.
    [[nodiscard]] std::uint32_t cardEvents(const QString &reader) const;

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
    // How many times a card came or went in this connection's reader since pcscd started (the
    // high word of SCardStatus's state): another value means another card.
    [[nodiscard]] std::uint32_t cardEvents() const;

private:
    Card(const Context &context, const QString &reader, unsigned long protocols, unsigned long disposition);
    Card(Card &&other) noexcept;

    std::intptr_t m_handle = 0;
    unsigned long m_protocol = 0;
    unsigned long m_disposition = 0;
    bool m_connected = false;
};

// Contexts for the card worker's exchanges, established ahead on a thread of their own while the
// card answers, so that a card as slow as a real one does not wait for pcscd's set-up between two
// exchanges. Each context still serves one exchange only, and is released by the card worker once
// the exchange's connection is closed.
//
// That thread calls pcsc-lite only while the card worker is inside a transmit, and the worker waits
// for its call to end before going on. pcsc-lite 1.9's client walks its list of contexts without its
// lock when a connection is closed: a context opened beside a disconnect crashed korvena under
// load. A transmit takes that lock for its own look-up only, as an establishing does. Left unused,
// the ones ahead are released on the card worker.
class ContextAhead
{
public:
    static ContextAhead &instance();

    // On the card worker: one established ahead, else one established now (whose failure is the
    // caller's). `ahead` tells which: one established ahead may have outlived its pcscd.
    [[nodiscard]] std::unique_ptr<Context> take(bool &ahead);
    // On the card worker: the ones established ahead, given up as they may have outlived their pcscd.
    [[nodiscard]] std::vector<std::unique_ptr<Context>> dropAhead();

    // Brackets the transmits of one exchange on the card worker: the only calls the other thread's
    // may overlap. Ends once the other thread's call under way has returned.
    class Transmitting
    {
    public:
        Transmitting() { instance().beginTransmit(); }
        ~Transmitting() { instance().endTransmit(); }
        Transmitting(const Transmitting &) = delete;
        Transmitting &operator=(const Transmitting &) = delete;
    };

    // How long the ones ahead are kept unused before they are released (a second unless set).
    void setKeptUnused(std::chrono::milliseconds kept);

    // Keeps the other thread out of pcsc-lite until the next transmit: for a thread that takes the
    // queue over from one stuck in a transmit.
    void pause() { endTransmit(); }

private:
    ContextAhead();
    void beginTransmit();
    void endTransmit();
    struct Impl;
    Impl *m_impl;
};

// The one thread that speaks to the card: jobs run one at a time in the order they were queued,
// each as soon as the one before it ends, so the card never waits for the event loop and no two
// calls race in the client library (ContextAhead's thread only opens contexts, and only beside a
// transmit). A job that runs longer than its limit is given up: its caller gets
// TimeoutError, and a fresh thread takes over the queue while the stuck one is left to return and
// exit on its own.
class CardWorker
{
public:
    static CardWorker &instance();

    // Queues `job`; `expire` is called instead when the job runs longer than `limit`.
    void post(std::function<void()> job, std::function<void()> expire, std::chrono::milliseconds limit);

    // How long a job may run unless it names its own limit.
    void setJobLimit(std::chrono::milliseconds limit);
    [[nodiscard]] std::chrono::milliseconds jobLimit() const;

    // A turn of the queue taken by a thread that makes its own PC/SC calls (the plug-in's platform
    // thread): while it is held, no job runs. Ended by release() or the destructor, or given up
    // after the job limit so that the queue goes on.
    class Turn
    {
    public:
        struct State;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Turn() { release(); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        void release();

    private:
        std::shared_ptr<State> m_state;
    };
    // Blocks the calling thread, never the event loop, until the jobs queued before have run.
    [[nodiscard]] std::unique_ptr<Turn> takeTurn();

private:
    CardWorker();
    struct Impl;
    Impl *m_impl;
};

// A job that pcscd did not finish within its limit.
class TimeoutError : public std::runtime_error
{
public:
    explicit TimeoutError(std::chrono::milliseconds limit);
};

template<typename T>
struct Outcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<T> awaitOutcome(LoopHandoff<Outcome<T>> answer)
{
    Outcome<T> outcome = co_await answer;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    T value = std::move(*outcome.value);
    co_return value;
}

// Runs a blocking job on the card worker and awaits it; the job's exception, or TimeoutError
// after `limit` (the worker's job limit when none), reaches the awaiting coroutine.
// Not a coroutine itself: the job is queued before anything is suspended, so jobs queue in the
// order of the calls.
template<typename F, typename T = std::invoke_result_t<F>>
QCoro::Task<T> run(F job, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    CardWorker &worker = CardWorker::instance();
    const std::chrono::milliseconds allowed = limit.value_or(worker.jobLimit());
    LoopHandoff<Outcome<T>> answer;
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto settle = [answer, settled](Outcome<T> outcome) {
        if (!settled->exchange(true))
            answer.handOver(std::move(outcome));
    };
    worker.post(
        [settle, job = std::move(job)]() mutable {
            try {
                settle(Outcome<T>{job(), nullptr});
            } catch (...) {
                settle(Outcome<T>{std::nullopt, std::current_exception()});
            }
        },
        [settle, allowed] { settle(Outcome<T>{std::nullopt, std::make_exception_ptr(TimeoutError(allowed))}); },
        allowed);
    return awaitOutcome<T>(std::move(answer));
}

template<typename F>
QCoro::Task<bool> runVoid(F job)
{
    return run([job = std::move(job)] {
        job();
        return true;
    });
}

// A reader listing that gives up after `timeout` (none then).
QCoro::Task<std::optional<QStringList>> listReadersWithin(std::chrono::milliseconds timeout);

} // namespace korvena::pcsc
