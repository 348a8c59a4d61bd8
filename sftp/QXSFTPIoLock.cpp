#include "QXSFTPIoLock.h"

bool QXSFTPIoLock::lockUntil(const std::function<TimePoint()>& giveUpAt)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_nDepth == 0 || m_owner == self) {
            m_owner = self;
            ++m_nDepth;
            return true;
        }
        const TimePoint deadline = giveUpAt ? giveUpAt() : TimePoint::max();
        if (deadline != TimePoint::max() && std::chrono::steady_clock::now() >= deadline)
            return false;
        ++m_nWaiters;
        if (deadline == TimePoint::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, deadline);
        --m_nWaiters;
    }
}

bool QXSFTPIoLock::try_lock()
{
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nDepth != 0 && m_owner != self)
        return false;
    m_owner = self;
    ++m_nDepth;
    return true;
}

void QXSFTPIoLock::unlock()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_nDepth == 0) {
        m_owner = std::thread::id();
        // One waiter takes the lock; a waiter woken here never gives up without taking
        // it, since it finds it free.
        if (m_nWaiters > 0)
            m_changed.notify_one();
    }
}

void QXSFTPIoLock::Wake()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
}

bool QXSFTPIoLock::HeldOnce()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nDepth == 1 && m_owner == std::this_thread::get_id();
}
