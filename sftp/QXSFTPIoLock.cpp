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
        if (deadline == TimePoint::max())
            m_changed.wait(lock);
        else if (std::chrono::steady_clock::now() >= deadline)
            return false;
        else
            m_changed.wait_until(lock, deadline);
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
        m_changed.notify_all();
    }
}

void QXSFTPIoLock::Wake()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
}
