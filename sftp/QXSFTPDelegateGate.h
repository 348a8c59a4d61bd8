#pragma once

#include "IQXSFTPDelegate.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The one way a session's events reach its window delegate. Once closed (or once the
// delegate is replaced) the old delegate gets nothing more, from any thread: the change
// waits for the deliveries that other threads have in progress. A delivery on the
// calling thread itself (a delegate that disconnects from inside an event) is not
// waited for; it is the call that is returning.
class QXSFTPDelegateGate {
public:
    explicit QXSFTPDelegateGate(IQXSFTPDelegate* delegate) : m_pDelegate(delegate) {}
    QXSFTPDelegateGate(const QXSFTPDelegateGate&) = delete;
    QXSFTPDelegateGate& operator=(const QXSFTPDelegateGate&) = delete;

    void Deliver(uint8_t status, uint8_t cmd, uint8_t workEvt, const char* json);
    // Events from now on go to delegate; nothing once the gate is closed.
    void Replace(IQXSFTPDelegate* delegate);
    void Close();

private:
    void waitForOtherThreads(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock;
    std::condition_variable m_idle;
    IQXSFTPDelegate* m_pDelegate;
    bool m_bClosed = false;
    std::vector<std::thread::id> m_delivering; // one entry per delivery in progress
};
