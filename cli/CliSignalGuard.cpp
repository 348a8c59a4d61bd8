/*
 * Blocks the termination signals in this thread, and so in every thread made after it, and takes
 * them on one sigwait thread. A first signal cancels the attached session's running command;
 * otherwise echo is restored and the process exits with 128 plus the signal number.
 */
#include "CliSignalGuard.h"

#include "CliSession.h"
#include "CliTerminal.h"

#include <pthread.h>

#include <cstdlib>

CliSignalGuard::CliSignalGuard()
{
    sigemptyset(&m_set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR2})
        sigaddset(&m_set, s);
    // The thread starts only after the mask is set, so it inherits it as sigwait requires; if
    // blocking fails no thread runs and the destructor does nothing.
    m_bActive = pthread_sigmask(SIG_BLOCK, &m_set, &m_saved) == 0;
    if (m_bActive)
        m_thread = std::thread([this] { wait(); });
}

CliSignalGuard::~CliSignalGuard()
{
    if (!m_bActive)
        return;
    m_bStopping = true;
    pthread_kill(m_thread.native_handle(), SIGUSR2);
    m_thread.join();
    pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
}

void CliSignalGuard::attach(CliSession* session)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pSession = session;
}

void CliSignalGuard::wait()
{
    // Ends on SIGUSR2 from the destructor; each pass takes one signal.
    for (;;) {
        int sig = 0;
        if (sigwait(&m_set, &sig) != 0 || m_bStopping)
            return;
        if (sig == SIGUSR2)
            continue;
        // Only the first signal may cancel, so a second SIGINT ends the process with status 130.
        if (!m_bInterrupted.exchange(true)) {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_pSession && m_pSession->cancelRunning())
                continue;
        }
        CliTerminal::RestoreInput();
        std::_Exit(128 + sig);
    }
}

CliSignalGuard::Attachment::Attachment(CliSignalGuard& guard, CliSession& session) : m_guard(guard)
{
    m_guard.attach(&session);
}

CliSignalGuard::Attachment::~Attachment()
{
    m_guard.attach(nullptr);
}
