#include "QXSFTPSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// How long an operation already under way may still take once its command is cancelled
// or its session closes; on a server that answers it ends well within this, and the
// connection stays usable.
constexpr int kGraceMs = 500;

} // namespace

thread_local QXSFTPWorkItem* QXSFTPSession::t_pItem = nullptr;
thread_local uint64_t QXSFTPSession::t_nItemGeneration = 0;

bool QXSFTPSession::shouldGiveUp()
{
    return m_bClosed || (t_pItem && t_pItem->m_pSession == this && !t_pItem->IsRunning());
}

bool QXSFTPSession::connectionUsable()
{
    if (m_bBroken || !m_pSession)
        return false;
    return !t_pItem || t_pItem->m_pSession != this || t_nItemGeneration == m_nGeneration;
}

void QXSFTPSession::breakConnection(const char16_t* why)
{
    CQXLogMng::GetInstance().LogDebug(u"Connection broken [%s]: %s", m_sName, why);
    m_bBroken = true;
    m_bConnected = false;
    m_bReleased = true;
    m_bSftpReady = false;
    if (m_nSocket >= 0)
        ::shutdown(m_nSocket, SHUT_RDWR);
}

void QXSFTPSession::wakeWaits()
{
    if (m_nWakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_nWakeFd, &one, sizeof one);
    }
    m_ioLock.Wake();
}

QXSFTPSession::Wait QXSFTPSession::waitSocket(int limitMs, TimePoint& giveUpAt)
{
    const int directions = libssh2_session_block_directions(m_pSession);
    short events = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        events |= POLLOUT;
    if (events == 0)
        events = POLLIN;
    const TimePoint limit = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // The grace counts once per operation, from when the reason to give up is seen.
        if (giveUpAt == TimePoint::max() && shouldGiveUp())
            giveUpAt = Clock::now() + std::chrono::milliseconds(kGraceMs);
        const TimePoint deadline = std::min(limit, giveUpAt);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return deadline == giveUpAt ? Wait::GaveUp : Wait::TimedOut;
        pollfd p[2] = {{m_nSocket, events, 0}, {m_nWakeFd, POLLIN, 0}};
        const int rc = ::poll(p, m_nWakeFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (rc < 0 && errno != EINTR)
            return Wait::Ready; // let the libssh2 call report the socket's error
        if (rc > 0 && p[0].revents)
            return Wait::Ready;
        if (rc > 0 && (p[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)!::read(m_nWakeFd, &count, sizeof count);
        }
    }
}

bool QXSFTPSession::waitSSH2Socket(int limitMs)
{
    // Used inside the login's own retry loop, which has no grace of its own: a login
    // cut short by a closing session fails at once.
    if (shouldGiveUp())
        return false;
    TimePoint giveUpAt = TimePoint::max();
    return waitSocket(limitMs, giveUpAt) == Wait::Ready;
}

int QXSFTPSession::ioCall(const std::function<int()>& call, int limitMs, const char16_t* waitLine)
{
    // A cancelled command or a closing session gets one grace for the lock and the
    // operation together: time to finish cleanly on a server that answers.
    TimePoint giveUpAt = TimePoint::max();
    auto giveUpTime = [&] {
        if (giveUpAt == TimePoint::max() && shouldGiveUp())
            giveUpAt = Clock::now() + std::chrono::milliseconds(kGraceMs);
        return giveUpAt;
    };
    if (!m_ioLock.lockUntil(giveUpTime))
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    std::lock_guard<QXSFTPIoLock> io(m_ioLock, std::adopt_lock);
    if (!connectionUsable())
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    // The limit counts for the whole operation: a socket that keeps waking while libssh2
    // still answers would-block is no progress either.
    const TimePoint limit = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        if (waitLine)
            CQXLogMng::GetInstance().LogDebug(waitLine, rc);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        switch (waitSocket(static_cast<int>(std::max<long long>(left, 0)), giveUpAt)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            breakConnection(u"no response from the server");
            return LIBSSH2_ERROR_TIMEOUT;
        case Wait::GaveUp:
            breakConnection(u"an operation was abandoned");
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        }
    }
}

void* QXSFTPSession::ioOpen(const std::function<void*()>& call, int limitMs, int& error, const char16_t* waitLine)
{
    void* result = nullptr;
    error = ioCall(
        [&] {
            result = call();
            return result ? 0 : libssh2_session_last_errno(m_pSession);
        },
        limitMs, waitLine);
    if (result)
        return result;
    if (error == 0)
        error = LIBSSH2_ERROR_SOCKET_DISCONNECT;
    return nullptr;
}
