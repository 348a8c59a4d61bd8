#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Runs one session window's blocking engine calls (connect, login, the host-key answer,
// the final disconnect) one after another on a thread of their own, so the window's
// thread never waits for a server.
//
// Retire hands over the last call: calls not yet started are dropped, the last one runs,
// and the thread ends by itself; the window does not wait for it (a connect to an
// address that never answers can take the whole connect limit). WaitRetired lets a
// program or test wait until those threads have ended.
class QXEngineCallThread {
public:
    QXEngineCallThread();
    // Retires with no last call when Retire was not called.
    ~QXEngineCallThread();
    QXEngineCallThread(const QXEngineCallThread&) = delete;
    QXEngineCallThread& operator=(const QXEngineCallThread&) = delete;

    // False once retired: the call is not run.
    bool Post(std::function<void()> call);
    void Retire(std::function<void()> lastCall);
    // True when every call thread of the process ended within the time: retired ones end
    // after their last call, ones still in use count as running.
    static bool WaitRetired(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
