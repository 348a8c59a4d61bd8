/*
 * Counts the deliveries in progress by thread id so that Replace and Close can wait for them.
 * Deliver registers its thread under the lock, calls the delegate outside it, and then removes its
 * entry and wakes the waiters. A waiter ignores its own thread's entries, so a delegate that
 * closes the gate from inside its event does not wait for itself.
 */
#include "QXSFTPDelegateGate.h"

#include "common/QXSimdState.h"

#include <algorithm>

void QXSFTPDelegateGate::Deliver(uint8_t status, uint8_t cmd, uint8_t workEvt, const char* json)
{
    const std::thread::id self = std::this_thread::get_id();
    IQXSFTPDelegate* delegate = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked under the lock, so no delivery can begin with the old delegate after Close or
        // Replace has set the state.
        if (m_bClosed || !m_pDelegate)
            return;
        delegate = m_pDelegate;
        m_delivering.push_back(self);
    }
    // Called without the lock, so the delegate may reach Replace or Close from inside its event
    // without deadlocking.
    delegate->onSFTPRecvData(status, cmd, workEvt, json, nullptr, 0);
    // The delegate's code may leave the vector registers in a state that slows the
    // transfer this thread goes on with (see QXSimdState).
    QXSimdState::ClearUpperHalves();
    std::lock_guard<std::mutex> lock(m_lock);
    // Removes one entry only: a thread that delivers from inside a delivery keeps its outer entry.
    m_delivering.erase(std::find(m_delivering.begin(), m_delivering.end(), self));
    m_idle.notify_all();
}

void QXSFTPDelegateGate::Replace(IQXSFTPDelegate* delegate)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_bClosed || m_pDelegate == delegate)
        return;
    m_pDelegate = delegate;
    waitForOtherThreads(lock);
}

void QXSFTPDelegateGate::Close()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_bClosed = true;
    waitForOtherThreads(lock);
}

void QXSFTPDelegateGate::waitForOtherThreads(std::unique_lock<std::mutex>& lock)
{
    const std::thread::id self = std::this_thread::get_id();
    // With entries {T1, T2} and T1 calling, this waits only until T2's delivery ends.
    m_idle.wait(lock, [&] {
        return std::all_of(m_delivering.begin(), m_delivering.end(), [&](std::thread::id t) { return t == self; });
    });
}
