/*
 * Hands the lock from holder to waiter without freeing it in between. A guard's unlock() or
 * handOver() reaches passOn(), which picks the next waiter; the two differ only in resuming it
 * from the event loop or on the spot.
 */
#include "utils/async_lock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace korvena {

AsyncLock::Guard &AsyncLock::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        // The lock held so far is released first, or its waiters would never resume.
        unlock();
        m_lock = other.m_lock;
        other.m_lock = nullptr;
    }
    return *this;
}

void AsyncLock::Guard::unlock()
{
    // Cleared before the release, so a second call or the destructor finds nothing to release.
    if (AsyncLock *lock = std::exchange(m_lock, nullptr))
        lock->release();
}

void AsyncLock::Guard::handOver()
{
    if (AsyncLock *lock = std::exchange(m_lock, nullptr))
        lock->handOver();
}

bool AsyncLock::Awaiter::await_ready() noexcept
{
    if (m_lock.m_locked)
        return false;
    m_lock.m_locked = true;
    return true;
}

void AsyncLock::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    m_lock.m_waiters.push_back(waiter);
}

std::coroutine_handle<> AsyncLock::passOn()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return {};
    }
    // The lock stays taken and belongs to the next waiter from now on.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    return next;
}

void AsyncLock::release()
{
    if (const std::coroutine_handle<> next = passOn())
        QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

void AsyncLock::handOver()
{
    if (const std::coroutine_handle<> next = passOn())
        next.resume();
}

} // namespace korvena
