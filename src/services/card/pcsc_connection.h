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
    // No pcscd answers at its socket: it is not running (nor started on demand).
    [[nodiscard]] bool meansNoPcscd() const;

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

private:
    ContextAhead();
    void beginTransmit();
    void endTransmit();
    struct Impl;
    Impl *m_impl;
};

// The one thread that speaks to the card: jobs run one at a time in the order queued, each as soon
// as the one before it ends, so the card never waits for the event loop and no two calls race in
// the client library (ContextAhead's thread only opens contexts, and only beside a transmit). A job
// is never taken from its thread, so no exchange of another job reaches the card while one is in
// flight. A job's limit counts from its start: past it, a slow card keeps the card and the jobs
// queued behind it wait for their turn. Only a job silent past the session bound (a card or a
// pcscd that does not answer) makes the channel stuck until it returns: the jobs queued behind it
// and every new one fail at once instead of piling up, and no other thread is started for them;
// the plug-in's turns wait in the queue. A turn of the plug-in is such a job: it keeps the card
// until released, and past the session bound it is told to stop.
class CardWorker
{
public:
    // The session bound is this many job limits.
    static constexpr int giveUpAfterLimits = 12;

    struct Job
    {
        std::function<void()> work;
        // Its caller gives up, told how long the channel waited: at the limit (at the session
        // bound for a job with `overdue`), or queued behind a job silent past the session bound.
        // Called once at most, on another thread.
        std::function<void(std::chrono::milliseconds)> expire;
        // When set, called at the limit instead of `expire`: its caller waits on for the end.
        std::function<void()> overdue;
        // Called when the job is still running at the session bound.
        std::function<void()> givenUp;
        std::chrono::milliseconds limit{5000};
        // A turn of another thread: waits behind a stuck job instead of failing.
        bool waitsOutStuck = false;
    };

    static CardWorker &instance();

    // Queues the job; false, and nothing queued or called, while the channel is stuck.
    [[nodiscard]] bool post(Job job);

    // How long a job may run unless it names its own limit.
    void setJobLimit(std::chrono::milliseconds limit);
    [[nodiscard]] std::chrono::milliseconds jobLimit() const;
    // How long a card or pcscd may be silent before its session's card work fails: a signing is
    // waited for up to here, and past it nothing new is queued until the silent job returns.
    [[nodiscard]] std::chrono::milliseconds sessionBound() const;

    // A turn of the queue taken by a thread that makes its own PC/SC calls (the plug-in's platform
    // thread): while it is held, no job runs and nothing else calls pcsc-lite. Ended by release()
    // or the destructor only, so that the holder's calls never meet the worker's. Still held at
    // the session bound it is given up: the holder must send nothing more and release it, and
    // until then the channel is stuck as behind a silent job.
    class Turn
    {
    public:
        struct State;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        ~Turn() { release(); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        void release();
        [[nodiscard]] bool givenUp() const;

    private:
        std::shared_ptr<State> m_state;
    };
    // Blocks the calling thread, never the event loop, until the jobs queued before have run.
    // `givenUp` is called on another thread when the turn is still held at the session bound.
    [[nodiscard]] std::unique_ptr<Turn> takeTurn(std::function<void()> givenUp = nullptr);

private:
    CardWorker();
    struct Impl;
    Impl *m_impl;
};

// A job that pcscd did not finish within its limit, or one failed while the channel waited for a
// job silent past the session bound.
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

struct JobOptions
{
    // The worker's job limit when none.
    std::optional<std::chrono::milliseconds> limit;
    // Set when the caller gives up on the job, before it hears of it: the job stops sending.
    std::shared_ptr<std::atomic<bool>> abandoned;
    // For a job whose answer must not be lost: called on the event loop when it runs past its
    // limit, and its caller waits on for the end (TimeoutError only at the session bound).
    std::function<void()> overdue;
    // Called on the event loop when the job is still running at the session bound.
    std::function<void()> givenUp;
};

namespace detail {
// Calls `call` later on the event loop, unless `skip` holds by then.
inline std::function<void()> onLoop(std::function<void()> call, std::function<bool()> skip = nullptr)
{
    if (!call)
        return nullptr;
    return [call = std::move(call), skip = std::move(skip)] {
        QCoreApplication *loop = QCoreApplication::instance();
        if (!loop)
            return;
        QMetaObject::invokeMethod(
            loop,
            [call, skip] {
                if (!skip || !skip())
                    call();
            },
            Qt::QueuedConnection);
    };
}
} // namespace detail

// Runs a blocking job on the card worker and awaits it; the job's exception, or TimeoutError
// after the limit (see JobOptions), reaches the awaiting coroutine. The limit counts from the
// job's start: queued, it waits for its turn. A job refused by a stuck channel fails at once with
// TimeoutError.
// Not a coroutine itself: the job is queued before anything is suspended, so jobs queue in the
// order of the calls.
template<typename F, typename T = std::invoke_result_t<F>>
QCoro::Task<T> run(F job, JobOptions options)
{
    CardWorker &worker = CardWorker::instance();
    const std::chrono::milliseconds allowed = options.limit.value_or(worker.jobLimit());
    LoopHandoff<Outcome<T>> answer;
    auto settled = std::make_shared<std::atomic<bool>>(false);
    auto settle = [answer, settled](Outcome<T> outcome) {
        if (!settled->exchange(true))
            answer.handOver(std::move(outcome));
    };
    auto timedOut = [settle, abandoned = options.abandoned](std::chrono::milliseconds waited) {
        if (abandoned)
            abandoned->store(true);
        settle(Outcome<T>{std::nullopt, std::make_exception_ptr(TimeoutError(waited))});
    };
    CardWorker::Job posted;
    posted.work = [settle, job = std::move(job)]() mutable {
        try {
            settle(Outcome<T>{job(), nullptr});
        } catch (...) {
            settle(Outcome<T>{std::nullopt, std::current_exception()});
        }
    };
    posted.expire = timedOut;
    // Not once the answer is in: the caller has gone on by then.
    posted.overdue = detail::onLoop(std::move(options.overdue), [answer] { return answer.isReady(); });
    posted.givenUp = detail::onLoop(std::move(options.givenUp));
    posted.limit = allowed;
    if (!worker.post(std::move(posted)))
        timedOut(worker.sessionBound());
    return awaitOutcome<T>(std::move(answer));
}

template<typename F, typename T = std::invoke_result_t<F>>
QCoro::Task<T> run(F job, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    JobOptions options;
    options.limit = limit;
    return run(std::move(job), std::move(options));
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
