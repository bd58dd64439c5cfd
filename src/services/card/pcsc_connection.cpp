#include "services/card/pcsc_connection.h"

#include "utils/settings.h"

#include <winscard.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <pthread.h>

namespace korvena::pcsc {

namespace {

constexpr DWORD maxAnswerSize = 65548;

[[noreturn]] void fail(const char *function, LONG status)
{
    char text[128];
    // pcsc-lite's LONG is 64 bits wide; the code itself fits 32.
    std::snprintf(text, sizeof text,
                  status == SCARD_E_NO_SERVICE ? "pcscd is not running (%s failed with error 0x%08x)"
                                               : "%s failed with error 0x%08x",
                  function, static_cast<std::uint32_t>(status));
    throw Error(text, static_cast<std::uint32_t>(status));
}

void check(const char *function, LONG status)
{
    if (status != SCARD_S_SUCCESS)
        fail(function, status);
}

} // namespace

bool Error::meansCardLeft() const
{
    switch (m_code) {
    case static_cast<std::uint32_t>(SCARD_E_NO_SMARTCARD):
    case static_cast<std::uint32_t>(SCARD_W_REMOVED_CARD):
    case static_cast<std::uint32_t>(SCARD_W_UNPOWERED_CARD):
        return true;
    // Not a reset: korvena resets the card itself after each removal, and that reset can reach
    // the card put in next while it is being read. Nor an exchange the reader could not complete,
    // which a busy reader gives now and then with the same card.
    default:
        return false;
    }
}

bool Error::meansNoPcscd() const
{
    return m_code == static_cast<std::uint32_t>(SCARD_E_NO_SERVICE);
}

namespace {

SCARDCONTEXT contextOf(const Context &context)
{
    return static_cast<SCARDCONTEXT>(context.handle());
}

} // namespace

Context::Context()
{
    SCARDCONTEXT context = 0;
    check("SCardEstablishContext", SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
    m_handle = static_cast<std::intptr_t>(context);
}

Context::~Context()
{
    SCardReleaseContext(static_cast<SCARDCONTEXT>(m_handle));
}

QStringList Context::listReaders() const
{
    DWORD size = 0;
    LONG status = SCardListReaders(contextOf(*this), nullptr, nullptr, &size);
    if (status == SCARD_E_NO_READERS_AVAILABLE)
        return {};
    check("SCardListReaders", status);
    std::string buffer(size, '\0');
    status = SCardListReaders(contextOf(*this), nullptr, buffer.data(), &size);
    if (status == SCARD_E_NO_READERS_AVAILABLE)
        return {};
    check("SCardListReaders", status);
    buffer.resize(size);
    QStringList names;
    std::size_t start = 0;
    while (start < buffer.size()) {
        const std::size_t end = buffer.find('\0', start);
        const std::size_t stop = end == std::string::npos ? buffer.size() : end;
        if (stop > start)
            names.append(QString::fromUtf8(buffer.data() + start, static_cast<qsizetype>(stop - start)));
        start = stop + 1;
    }
    return names;
}

std::uint32_t Context::cardEvents(const QString &reader) const
{
    const QByteArray name = reader.toUtf8();
    SCARD_READERSTATE state{};
    state.szReader = name.constData();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    check("SCardGetStatusChange", SCardGetStatusChange(contextOf(*this), 0, &state, 1));
    // pcsc-lite counts insertions and removals in the high word of the event state.
    return static_cast<std::uint32_t>(state.dwEventState >> 16);
}

Card::Card(const Context &context, const QString &reader)
    : Card(context, reader, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD)
{
}

Card::Card(const Context &context, const QString &reader, unsigned long protocols, unsigned long disposition)
    : m_disposition(disposition)
{
    SCARDHANDLE card = 0;
    DWORD active = 0;
    check("SCardConnect", SCardConnect(contextOf(context), reader.toUtf8().constData(), SCARD_SHARE_SHARED,
                                       static_cast<DWORD>(protocols), &card, &active));
    m_handle = static_cast<std::intptr_t>(card);
    m_protocol = active;
    m_connected = true;
}

Card::Card(Card &&other) noexcept
    : m_handle(other.m_handle), m_protocol(other.m_protocol), m_disposition(other.m_disposition),
      m_connected(other.m_connected)
{
    other.m_connected = false;
}

Card Card::connectForReset(const Context &context, const QString &reader)
{
    return Card(context, reader, SCARD_PROTOCOL_T1, SCARD_RESET_CARD);
}

Card::~Card()
{
    if (m_connected)
        SCardDisconnect(static_cast<SCARDHANDLE>(m_handle), static_cast<DWORD>(m_disposition));
}

Bytes Card::transmit(const Bytes &command) const
{
    const SCARD_IO_REQUEST *pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    // One buffer per thread for the longest answer: making and zeroing 64 KiB for every exchange
    // cost more than the few bytes a card answers.
    thread_local Bytes buffer(maxAnswerSize);
    DWORD length = maxAnswerSize;
    check("SCardTransmit", SCardTransmit(static_cast<SCARDHANDLE>(m_handle), pci, command.data(),
                                         static_cast<DWORD>(command.size()), nullptr, buffer.data(), &length));
    return Bytes(buffer.begin(), buffer.begin() + std::min<DWORD>(length, maxAnswerSize));
}

std::uint32_t Card::cardEvents() const
{
    char name[MAX_READERNAME];
    DWORD nameLength = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    check("SCardStatus", SCardStatus(static_cast<SCARDHANDLE>(m_handle), name, &nameLength, &state, &protocol, atr,
                                     &atrLength));
    return static_cast<std::uint32_t>(state >> 16);
}

struct ContextAhead::Impl
{
    using Clock = std::chrono::steady_clock;
    // Established a few at a time: a wake of the thread costs about as much as an establishing.
    static constexpr std::size_t depth = 8;
    static constexpr std::size_t refillAt = 2;
    // Beside a card that answers sooner, the other thread's wake costs more than the card gains;
    // a fast card's lone slow answer (its signature) is not a slow card.
    static constexpr std::chrono::milliseconds slowCard{2};
    static constexpr int slowAnswersInARow = 2;

    std::mutex mutex;
    std::condition_variable work;   // a refill is due beside a transmit, or the ones ahead went unused
    std::condition_variable called; // the thread's call under way returned
    bool started = false;
    bool transmitting = false;
    bool refilling = false;
    bool calling = false;
    bool dropQueued = false;
    int slowAnswers = 0; // the last transmits in a row that took slowCard or longer
    Clock::time_point transmitFrom;
    std::vector<std::unique_ptr<Context>> ready;
    Clock::time_point lastTaken;
    std::chrono::milliseconds unusedFor{1000};

    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (transmitting && refilling) {
                calling = true;
                lock.unlock();
                std::unique_ptr<Context> made;
                try {
                    made = std::make_unique<Context>();
                } catch (const std::exception &) {
                    // None ahead then: the exchange establishes its own and meets the failure.
                }
                lock.lock();
                if (made)
                    ready.push_back(std::move(made));
                refilling = made && ready.size() < depth;
                calling = false;
                called.notify_all();
                continue;
            }
            if (ready.empty() || dropQueued) {
                work.wait(lock);
                continue;
            }
            if (work.wait_until(lock, lastTaken + unusedFor) == std::cv_status::timeout &&
                lastTaken + unusedFor <= Clock::now())
                queueDrop();
        }
    }

    // Released on the card worker: this thread calls pcsc-lite only beside a transmit. Behind a
    // stuck channel they stay until the next drop.
    void queueDrop()
    {
        dropQueued = true;
        CardWorker::Job drop;
        drop.work = [this] {
            std::vector<std::unique_ptr<Context>> releasing;
            {
                const std::lock_guard lock(mutex);
                dropQueued = false;
                // Taken again since the drop was queued: kept.
                if (lastTaken + unusedFor <= Clock::now())
                    releasing.swap(ready);
            }
            work.notify_all();
        };
        drop.expire = [this](std::chrono::milliseconds) {
            {
                const std::lock_guard lock(mutex);
                dropQueued = false;
            }
            work.notify_all();
        };
        drop.limit = CardWorker::instance().jobLimit();
        if (!CardWorker::instance().post(std::move(drop)))
            dropQueued = false;
    }

    void start()
    {
        if (!started) {
            started = true;
            std::thread([this] {
                // Named for debuggers, and for the tests that tell its calls from the card worker's.
                pthread_setname_np(pthread_self(), "card contexts");
                serve();
            }).detach();
        }
    }
};

ContextAhead::ContextAhead() : m_impl(new Impl) {}

ContextAhead &ContextAhead::instance()
{
    // Never destroyed, as the card worker: its thread may be inside pcsc-lite when the program ends.
    static ContextAhead *ahead = new ContextAhead();
    return *ahead;
}

std::unique_ptr<Context> ContextAhead::take(bool &ahead)
{
    Impl &impl = *m_impl;
    {
        const std::lock_guard lock(impl.mutex);
        impl.start();
        impl.lastTaken = Impl::Clock::now();
        ahead = !impl.ready.empty();
        if (ahead) {
            std::unique_ptr<Context> taken = std::move(impl.ready.back());
            impl.ready.pop_back();
            return taken;
        }
    }
    return std::make_unique<Context>();
}

void ContextAhead::setKeptUnused(std::chrono::milliseconds kept)
{
    const std::lock_guard lock(m_impl->mutex);
    m_impl->unusedFor = kept;
    m_impl->work.notify_all();
}

std::vector<std::unique_ptr<Context>> ContextAhead::dropAhead()
{
    std::vector<std::unique_ptr<Context>> dropped;
    const std::lock_guard lock(m_impl->mutex);
    dropped.swap(m_impl->ready);
    return dropped;
}

void ContextAhead::beginTransmit()
{
    Impl &impl = *m_impl;
    const std::lock_guard lock(impl.mutex);
    impl.transmitting = true;
    impl.transmitFrom = Impl::Clock::now();
    // Woken for a refill once every few exchanges, or again when the last transmit ended before it.
    if (impl.slowAnswers < Impl::slowAnswersInARow)
        return;
    if (impl.refilling || impl.ready.size() <= Impl::refillAt) {
        impl.refilling = true;
        impl.work.notify_all();
    }
}

void ContextAhead::endTransmit()
{
    Impl &impl = *m_impl;
    std::unique_lock lock(impl.mutex);
    impl.transmitting = false;
    if (Impl::Clock::now() - impl.transmitFrom >= Impl::slowCard)
        impl.slowAnswers = std::min(impl.slowAnswers + 1, Impl::slowAnswersInARow);
    else
        impl.slowAnswers = 0;
    impl.called.wait(lock, [&] { return !impl.calling; });
}

struct CardWorker::Impl
{
    using Clock = std::chrono::steady_clock;

    // Of the job running: within its limit, past it (a slow card; the jobs behind it wait), silent
    // past the session bound (the channel is stuck until it returns).
    enum class Phase { withinLimit, pastLimit, givenUp };

    std::mutex mutex;
    std::condition_variable queued;   // a job was queued
    std::condition_variable watching; // the watcher must look again before it planned to
    std::deque<Job> jobs;
    std::atomic<std::int64_t> limitMs{5000};
    bool started = false;
    std::uint64_t runningJob = 0; // sequence number of the job running; 0: none
    std::uint64_t jobCount = 0;
    Phase phase = Phase::withinLimit;
    bool stuck = false;
    Clock::time_point deadline;
    Clock::time_point giveUpAt;
    std::chrono::milliseconds limitRunning{0};
    std::chrono::milliseconds boundRunning{0};
    std::function<void(std::chrono::milliseconds)> expireRunning;
    std::function<void()> overdueRunning;
    std::function<void()> givenUpRunning;
    // When the watcher next looks; the far future while no job runs.
    Clock::time_point watchUntil = Clock::time_point::max();
    bool lookEarlier = false;

    [[nodiscard]] std::chrono::milliseconds jobLimit() const { return std::chrono::milliseconds(limitMs.load()); }
    [[nodiscard]] std::chrono::milliseconds sessionBound() const { return jobLimit() * giveUpAfterLimits; }

    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            queued.wait(lock, [&] { return !jobs.empty(); });
            Job job = std::move(jobs.front());
            jobs.pop_front();
            runningJob = ++jobCount;
            phase = Phase::withinLimit;
            const Clock::time_point now = Clock::now();
            limitRunning = job.limit;
            // One bound for the session's card work, however short the job's own limit.
            boundRunning = std::max(job.limit, sessionBound());
            deadline = now + limitRunning;
            giveUpAt = now + boundRunning;
            expireRunning = std::move(job.expire);
            overdueRunning = std::move(job.overdue);
            givenUpRunning = std::move(job.givenUp);
            // Jobs back to back with the same limit end their allowance later and later: the
            // watcher, asleep until the earlier one's, is woken only when this one ends sooner.
            if (deadline < watchUntil) {
                lookEarlier = true;
                watching.notify_all();
            }
            std::function<void()> work = std::move(job.work);
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            // The watcher waits for the end of one given up.
            if (phase == Phase::givenUp)
                watching.notify_all();
            runningJob = 0;
            stuck = false;
            expireRunning = nullptr;
            overdueRunning = nullptr;
            givenUpRunning = nullptr;
        }
    }

    // Tells the callers of the running job when it passes its limit and the session bound; past
    // the bound the jobs behind it fail.
    void watch()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (runningJob == 0) {
                watchUntil = Clock::time_point::max();
                watching.wait(lock, [&] { return runningJob != 0; });
            }
            const std::uint64_t job = runningJob;
            lookEarlier = false;
            if (phase == Phase::givenUp) {
                watchUntil = Clock::time_point::max();
                watching.wait(lock, [&] { return lookEarlier || runningJob != job; });
                continue;
            }
            const Clock::time_point until = phase == Phase::withinLimit ? deadline : giveUpAt;
            watchUntil = until;
            watching.wait_until(lock, until, [&] { return lookEarlier; });
            if (runningJob != job || Clock::now() < until)
                continue;
            std::vector<std::function<void()>> calls;
            auto expiring = [&calls](std::function<void(std::chrono::milliseconds)> expire, std::chrono::milliseconds waited) {
                if (expire)
                    calls.push_back([expire = std::move(expire), waited] { expire(waited); });
            };
            if (phase == Phase::withinLimit) {
                // A slow card, not a dead one: what is queued behind waits for its turn.
                phase = Phase::pastLimit;
                if (overdueRunning)
                    calls.push_back(std::move(overdueRunning));
                else
                    expiring(std::exchange(expireRunning, nullptr), limitRunning);
            } else {
                phase = Phase::givenUp;
                stuck = true;
                expiring(std::exchange(expireRunning, nullptr), boundRunning);
                calls.push_back(std::exchange(givenUpRunning, nullptr));
                std::deque<Job> waiting;
                for (Job &behind : jobs) {
                    if (behind.waitsOutStuck)
                        waiting.push_back(std::move(behind));
                    else
                        expiring(std::move(behind.expire), boundRunning);
                }
                jobs.swap(waiting);
            }
            lock.unlock();
            for (const std::function<void()> &call : calls) {
                if (call)
                    call();
            }
            calls.clear();
            lock.lock();
        }
    }
};

CardWorker::CardWorker() : m_impl(new Impl)
{
    m_impl->limitMs = Settings::cardTimeLimit().count();
}

CardWorker &CardWorker::instance()
{
    // Never destroyed: a job may still be stuck in pcsc-lite when the program ends.
    static CardWorker *worker = new CardWorker();
    return *worker;
}

bool CardWorker::post(Job job)
{
    const std::lock_guard lock(m_impl->mutex);
    if (!m_impl->started) {
        m_impl->started = true;
        std::thread([impl = m_impl] { impl->serve(); }).detach();
        std::thread([impl = m_impl] { impl->watch(); }).detach();
    }
    if (m_impl->stuck && !job.waitsOutStuck)
        return false;
    m_impl->jobs.push_back(std::move(job));
    m_impl->queued.notify_all();
    return true;
}

void CardWorker::setJobLimit(std::chrono::milliseconds limit)
{
    m_impl->limitMs = limit.count();
}

std::chrono::milliseconds CardWorker::jobLimit() const
{
    return m_impl->jobLimit();
}

std::chrono::milliseconds CardWorker::sessionBound() const
{
    return m_impl->sessionBound();
}

struct CardWorker::Turn::State
{
    std::mutex mutex;
    std::condition_variable changed;
    bool granted = false;
    bool released = false;
    bool givenUp = false;
};

void CardWorker::Turn::release()
{
    if (!m_state)
        return;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->released = true;
    }
    m_state->changed.notify_all();
    m_state.reset();
}

bool CardWorker::Turn::givenUp() const
{
    if (!m_state)
        return false;
    const std::lock_guard lock(m_state->mutex);
    return m_state->givenUp;
}

std::unique_ptr<CardWorker::Turn> CardWorker::takeTurn(std::function<void()> givenUp)
{
    auto state = std::make_shared<Turn::State>();
    // The job keeps the worker until the holder releases it, however long: ended earlier, the
    // worker's exchanges would meet the holder's on the card and in pcsc-lite. The watcher tells
    // the holder at the session bound.
    Job turn;
    turn.work = [state] {
        std::unique_lock lock(state->mutex);
        state->granted = true;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
    };
    turn.givenUp = [state, givenUp = std::move(givenUp)] {
        {
            const std::lock_guard lock(state->mutex);
            state->givenUp = true;
        }
        if (givenUp)
            givenUp();
    };
    turn.limit = jobLimit();
    turn.waitsOutStuck = true;
    (void)post(std::move(turn));
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->granted; });
    lock.unlock();
    return std::make_unique<Turn>(std::move(state));
}

TimeoutError::TimeoutError(std::chrono::milliseconds limit)
    : std::runtime_error("no answer from PC/SC within " + std::to_string(limit.count()) + " ms")
{
}

QCoro::Task<std::optional<QStringList>> listReadersWithin(std::chrono::milliseconds timeout)
{
    auto listing = run([] { return Context().listReaders(); }, timeout);
    try {
        co_return co_await std::move(listing);
    } catch (const TimeoutError &) {
        co_return std::nullopt;
    }
}

} // namespace korvena::pcsc
