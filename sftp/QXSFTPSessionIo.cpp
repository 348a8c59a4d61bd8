#include "QXSFTPSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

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
    QXSFTPSocketWait::Wake(m_nWakeFd);
    m_helpers.wakeAll();
    m_ioLock.Wake();
}

QXSFTPSession::Wait QXSFTPSession::waitSocket(int limitMs, TimePoint& giveUpAt)
{
    return QXSFTPSocketWait::ForSession(m_pSession, m_nSocket, m_nWakeFd, limitMs, giveUpAt,
                                        [this] { return shouldGiveUp(); });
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
            giveUpAt = Clock::now() + std::chrono::milliseconds(QXSFTPSocketWait::kGraceMs);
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
