/*
 * Runs queued calls on one detached worker thread per object, through a State that the worker
 * keeps alive after its owner is gone. Post appends under the lock. Retire flags the state and
 * replaces the queue with at most one last call. The worker runs calls until it is retired with an
 * empty queue, then lowers a process-wide count that WaitRetired waits on.
 */
#include "QXEngineCallThread.h"

#include "common/QXSimdState.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Threads that were retired and have not ended yet.
struct RetiredCount {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
};

RetiredCount& Retired()
{
    static RetiredCount* count = new RetiredCount(); // detached threads may end after static destruction began
    return *count;
}

} // namespace

struct QXEngineCallThread::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> calls;
    bool retired = false;

    void Run()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Wakes on a new call or on retirement. After retirement the worker still runs
                // what is queued (at most the last call) and leaves only once the queue is empty.
                wake.wait(guard, [this] { return retired || !calls.empty(); });
                if (calls.empty())
                    break;
                call = std::move(calls.front());
                calls.pop_front();
            }
            // The thread starts with the GUI thread's vector state, which slows the
            // engine's encryption (see QXSimdState); a call may leave it so again.
            QXSimdState::ClearUpperHalves();
            // Runs outside the lock, so Post and Retire on the window's thread never wait for an
            // engine call.
            call();
        }
        RetiredCount& count = Retired();
        std::lock_guard<std::mutex> guard(count.lock);
        if (--count.running == 0)
            count.ended.notify_all();
    }
};

QXEngineCallThread::QXEngineCallThread() : m_state(std::make_shared<State>())
{
    {
        RetiredCount& count = Retired();
        std::lock_guard<std::mutex> guard(count.lock);
        // Raised before the thread starts, so the worker's decrement at its end can never come
        // first.
        ++count.running;
    }
    std::thread([state = m_state] { state->Run(); }).detach();
}

QXEngineCallThread::~QXEngineCallThread()
{
    Retire(nullptr);
}

bool QXEngineCallThread::Post(std::function<void()> call)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->retired)
        return false;
    m_state->calls.push_back(std::move(call));
    m_state->wake.notify_one();
    return true;
}

void QXEngineCallThread::Retire(std::function<void()> lastCall)
{
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (m_state->retired)
        return;
    m_state->retired = true;
    // Only calls not yet started are dropped; a call already running is not interrupted.
    m_state->calls.clear();
    if (lastCall)
        m_state->calls.push_back(std::move(lastCall));
    m_state->wake.notify_one();
}

bool QXEngineCallThread::WaitRetired(std::chrono::milliseconds limit)
{
    RetiredCount& count = Retired();
    std::unique_lock<std::mutex> guard(count.lock);
    return count.ended.wait_for(guard, limit, [&count] { return count.running == 0; });
}
