#pragma once

#include <coroutine>
#include <deque>

namespace korvena {

// A lock for coroutines on the event loop. Waiters get the lock in the order they asked for it;
// on release the lock passes straight to the next waiter, which resumes in a later loop turn
// (never inside the releasing call, unless handed over), so nobody can overtake it.
//
//     const AsyncLock::Guard guard = co_await m_lock.lock();
class AsyncLock
{
public:
    class Guard
    {
    public:
        Guard() = default;
        explicit Guard(AsyncLock *lock) : m_lock(lock) {}
        Guard(Guard &&other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        // Releases early; the destructor then does nothing.
        void unlock();
        // Releases early and resumes the next waiter inside this call, up to its first wait, so
        // that it goes on before anything else queued on the loop. Only where the holder is in
        // its own body, never from a destructor or a callback.
        void handOver();

    private:
        AsyncLock *m_lock = nullptr;
    };

    class Awaiter
    {
    public:
        explicit Awaiter(AsyncLock &lock) : m_lock(lock) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Guard await_resume() noexcept { return Guard(&m_lock); }

    private:
        AsyncLock &m_lock;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    [[nodiscard]] Awaiter lock() { return Awaiter(*this); }
    [[nodiscard]] bool isLocked() const { return m_locked; }
    [[nodiscard]] std::size_t waiterCount() const { return m_waiters.size(); }

private:
    // The next waiter, which owns the lock from now on; none: the lock is free.
    std::coroutine_handle<> passOn();
    void release();
    void handOver();

    std::deque<std::coroutine_handle<>> m_waiters;
    bool m_locked = false;
};

} // namespace korvena
