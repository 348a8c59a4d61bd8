#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

class CliSession;

// Ctrl-C (and SIGTERM/SIGHUP) while a queued command runs cancels it through the engine,
// so the command ends with its cancel outcome and the connection closes properly; any
// other time, or a second signal, ends the program at once. The signals are taken by a
// thread of its own with sigwait. Make the guard before the engine: every thread the
// engine starts then inherits the blocked mask, and none of them can be ended by them.
class CliSignalGuard {
public:
    CliSignalGuard();
    ~CliSignalGuard();
    CliSignalGuard(const CliSignalGuard&) = delete;
    CliSignalGuard& operator=(const CliSignalGuard&) = delete;

    bool Interrupted() const { return m_bInterrupted; }

    // Names the session whose running command a signal cancels, for its lifetime; made
    // after the session, so it is gone before the session is.
    class Attachment {
    public:
        Attachment(CliSignalGuard& guard, CliSession& session);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        CliSignalGuard& m_guard;
    };

private:
    void attach(CliSession* session);
    void wait();

    sigset_t m_set{};
    sigset_t m_saved{};
    bool m_bActive = false;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bInterrupted{false};
    std::mutex m_lock;
    CliSession* m_pSession = nullptr; // guarded by m_lock
    std::thread m_thread;
};
