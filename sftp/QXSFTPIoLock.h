#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A session's I/O lock: recursive for its owner, and a waiter may give up. A command
// that is cancelled while another one holds the lock on a stalled server must not wait
// for that server; Wake makes every waiter ask again when it is to give up.
class QXSFTPIoLock {
public:
    QXSFTPIoLock() = default;
    QXSFTPIoLock(const QXSFTPIoLock&) = delete;
    QXSFTPIoLock& operator=(const QXSFTPIoLock&) = delete;

    using TimePoint = std::chrono::steady_clock::time_point;

    void lock() { lockUntil(nullptr); }
    void unlock();
    bool try_lock();
    // False, without the lock, once the time giveUpAt (may be empty: never) answers has
    // passed; it is asked again after every Wake.
    bool lockUntil(const std::function<TimePoint()>& giveUpAt);
    void Wake();
    // True when the calling thread holds the lock exactly once (no caller further up
    // holds it too).
    bool HeldOnce();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread::id m_owner;
    int m_nDepth = 0;
    int m_nWaiters = 0;
};
