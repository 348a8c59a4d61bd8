#include "QXSFTPSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

thread_local QXSFTPWorkItem* QXSFTPSession::t_pItem = nullptr;
thread_local uint64_t QXSFTPSession::t_nItemGeneration = 0;
thread_local int QXSFTPSession::t_nWorker = -1;
thread_local bool QXSFTPSession::t_bChannelRetired = false;
thread_local uint64_t QXSFTPSession::t_nReceived = 0;
thread_local uint64_t QXSFTPSession::t_nSent = 0;
thread_local bool QXSFTPSession::t_bSendShort = false;

ssize_t QXSFTPSession::countingSend(int socket, const void* buffer, size_t length, int flags, void**)
{
    const ssize_t n = ::send(socket, buffer, length, flags);
    ++t_nSent;
    // libssh2 keeps the rest of a packet it could not send whole (nothing sent at all
    // included) and sends exactly that rest next.
    t_bSendShort = n < 0 ? errno == EAGAIN : static_cast<size_t>(n) < length;
    return n < 0 ? -errno : n;
}

void QXSFTPSession::noteSends(uint64_t sentBefore)
{
    if (t_nSent != sentBefore)
        m_bSendPending = t_bSendShort;
}

ssize_t QXSFTPSession::countingRecv(int socket, void* buffer, size_t length, int flags, void**)
{
    const ssize_t n = ::recv(socket, buffer, length, flags);
    if (n >= 0) {
        // The end of the stream counts too: whoever waits learns of it.
        ++t_nReceived;
        return n;
    }
    return errno == EWOULDBLOCK ? -EAGAIN : -errno;
}

bool QXSFTPSession::shouldGiveUp()
{
    return m_bClosed || (t_pItem && t_pItem->m_pSession == this && !t_pItem->IsRunning());
}

bool QXSFTPSession::connectionUsable()
{
    if (m_pSession && !m_bBroken && m_nAbandonedGeneration == m_nGeneration)
        breakConnection(u"an operation was abandoned");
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
    QXSFTPSocketWait::Wake(m_nReadWakeFd);
    wakeReleased(false);
    m_helpers.wakeAll();
    m_ioLock.Wake();
}

LIBSSH2_SFTP* QXSFTPSession::sftpLocked()
{
    if (t_nWorker >= 0 && t_pItem && t_pItem->m_pSession == this && m_workerChannels[t_nWorker].sftp)
        return m_workerChannels[t_nWorker].sftp;
    return m_pSFTP;
}

bool QXSFTPSession::ownChannelLocked()
{
    LIBSSH2_SFTP* sftp = sftpLocked();
    return sftp && sftp != m_pSFTP;
}

void QXSFTPSession::openWorkerChannel()
{
    if (t_nWorker < 0)
        return;
    // A command cancelled while another one holds the lock on a stalled server does not
    // wait for it here; its first operation ends it.
    if (!m_ioLock.lockUntil([this] { return shouldGiveUp() ? TimePoint::min() : TimePoint::max(); }))
        return;
    std::lock_guard<QXSFTPIoLock> io(m_ioLock, std::adopt_lock);
    WorkerChannel& channel = m_workerChannels[t_nWorker];
    if (channel.retire.exchange(false) && channel.sftp) {
        m_retiredChannels.push_back(channel.sftp);
        channel.sftp = nullptr;
    }
    if (channel.sftp || channel.refused || !m_pSFTP || !connectionUsable())
        return;
    int error = 0;
    channel.sftp = static_cast<LIBSSH2_SFTP*>(
        ioOpen([this]() -> void* { return libssh2_sftp_init(m_pSession); }, m_settings.noProgressTimeoutMs, error));
    if (!channel.sftp) {
        channel.refused = true;
        CQXLogMng::GetInstance().LogDebug(u"A worker's own SFTP channel was refused (%d); it uses the shared one", error);
    }
}

void QXSFTPSession::retireWorkerChannel()
{
    WorkerChannel& channel = m_workerChannels[t_nWorker];
    m_retiredChannels.push_back(channel.sftp);
    channel.sftp = nullptr;
    t_bChannelRetired = true;
    CQXLogMng::GetInstance().LogDebug(u"A cancelled operation's channel was retired [%s]", m_sName);
}

void QXSFTPSession::wakeReleased(bool released)
{
    std::lock_guard<std::mutex> lock(m_readLock);
    for (ReleasedWait* wait : m_released) {
        if (released) {
            wait->channel = nullptr;
            wait->woken = true;
        }
        wait->changed.notify_one();
    }
    QXSFTPSocketWait::Wake(m_nReadWakeFd);
}

void QXSFTPSession::enterReleased(ReleasedWait& wait)
{
    wait.channel = libssh2_sftp_get_channel(sftpLocked());
    wait.window = libssh2_channel_window_write_ex(wait.channel, nullptr);
    std::lock_guard<std::mutex> lock(m_readLock);
    m_released.push_back(&wait);
}

void QXSFTPSession::afterCall(bool read)
{
    std::lock_guard<std::mutex> lock(m_readLock);
    if (m_released.empty())
        return;
    bool pollerWoken = false;
    if (read) {
        for (ReleasedWait* wait : m_released) {
            if (wait->woken || !wait->channel)
                continue;
            unsigned long queued = 0;
            libssh2_channel_window_read_ex(wait->channel, &queued, nullptr);
            if (queued > 0 || libssh2_channel_window_write_ex(wait->channel, nullptr) != wait->window ||
                libssh2_channel_eof(wait->channel)) {
                wait->woken = true;
                wait->changed.notify_one();
                pollerWoken |= m_bPolling && wait->pollTurn;
            }
        }
    }
    if (pollerWoken)
        QXSFTPSocketWait::Wake(m_nReadWakeFd);
    if (m_bPolling)
        return;
    // Nobody watches the socket for the others: the first one still waiting does.
    for (ReleasedWait* wait : m_released) {
        if (!wait->woken) {
            wait->pollTurn = true;
            wait->changed.notify_one();
            return;
        }
    }
}

QXSFTPSession::Wait QXSFTPSession::waitReleased(ReleasedWait& wait, int limitMs, TimePoint& giveUpAt, int socket)
{
    const TimePoint limit = Clock::now() + std::chrono::milliseconds(limitMs);
    std::unique_lock<std::mutex> lock(m_readLock);
    struct Leave {
        QXSFTPSession& session;
        ReleasedWait& wait;
        ~Leave()
        {
            session.m_released.remove(&wait);
            // The polling passes to a waiter left behind.
            if (!session.m_bPolling)
                for (ReleasedWait* other : session.m_released)
                    if (!other->woken) {
                        other->pollTurn = true;
                        other->changed.notify_one();
                        break;
                    }
        }
    } leave{*this, wait};
    for (;;) {
        if (wait.woken)
            return Wait::Ready;
        if (giveUpAt == TimePoint::max() && shouldGiveUp())
            giveUpAt = Clock::now() + std::chrono::milliseconds(QXSFTPSocketWait::kGraceMs);
        const TimePoint deadline = std::min(limit, giveUpAt);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return deadline == giveUpAt ? Wait::GaveUp : Wait::TimedOut;
        if (m_bPolling) {
            wait.changed.wait_until(lock, deadline);
            continue;
        }
        m_bPolling = true;
        wait.pollTurn = true;
        lock.unlock();
        pollfd p[2] = {{socket, POLLIN, 0}, {m_nReadWakeFd, POLLIN, 0}};
        const int rc = ::poll(p, m_nReadWakeFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (rc > 0 && (p[1].revents & POLLIN)) {
            uint64_t count = 0;
            (void)!::read(m_nReadWakeFd, &count, sizeof count);
        }
        lock.lock();
        m_bPolling = false;
        wait.pollTurn = false;
        // The poller goes to read the socket itself; the polling passes on after its call.
        if ((rc < 0 && errno != EINTR) || (rc > 0 && p[0].revents))
            return Wait::Ready;
    }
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
    if ((t_bChannelRetired && t_pItem && t_pItem->m_pSession == this) || !m_ioLock.lockUntil(giveUpTime))
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    std::unique_lock<QXSFTPIoLock> io(m_ioLock, std::adopt_lock);
    if (!connectionUsable())
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    // Only an operation on the worker's own channel, with no caller holding the lock
    // around it, lets the lock go while it waits.
    const bool mayRelease = ownChannelLocked() && m_ioLock.HeldOnce();
    // The limit counts for the whole operation: a socket that keeps waking while libssh2
    // still answers would-block is no progress either.
    const TimePoint limit = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const uint64_t received = t_nReceived;
        const uint64_t sent = t_nSent;
        const int rc = call();
        noteSends(sent);
        afterCall(t_nReceived != received);
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        if (waitLine)
            CQXLogMng::GetInstance().LogDebug(waitLine, rc);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        const int leftMs = static_cast<int>(std::max<long long>(left, 0));
        // A packet libssh2 has only partly sent must be finished by this same call before
        // any other is sent (libssh2 refuses a different one), so an operation blocked on
        // sending keeps the lock, and so does one that left such a packet behind while it
        // waits for a reply (libssh2 1.10 can then report only the inbound direction).
        Wait wait = Wait::Ready;
        if (mayRelease && !m_bSendPending &&
            !(libssh2_session_block_directions(m_pSession) & LIBSSH2_SESSION_BLOCK_OUTBOUND)) {
            ReleasedWait released;
            enterReleased(released);
            const int socket = m_nSocket;
            io.unlock();
            wait = waitReleased(released, leftMs, giveUpAt, socket);
            if (!m_ioLock.lockUntil(giveUpTime)) {
                // The operation stays half done in libssh2. A cancel retires the channel
                // (the worker does it before its next command); otherwise the connection
                // is broken by whoever takes the lock next.
                if (wait == Wait::GaveUp && !m_bClosed) {
                    m_workerChannels[t_nWorker].retire = true;
                    t_bChannelRetired = true;
                } else {
                    m_nAbandonedGeneration = t_nItemGeneration;
                    wakeWaits();
                }
                return wait == Wait::TimedOut ? LIBSSH2_ERROR_TIMEOUT : LIBSSH2_ERROR_SOCKET_DISCONNECT;
            }
            io = std::unique_lock<QXSFTPIoLock>(m_ioLock, std::adopt_lock);
            // Another thread may have broken or released the connection meanwhile.
            if (!connectionUsable())
                return wait == Wait::TimedOut ? LIBSSH2_ERROR_TIMEOUT : LIBSSH2_ERROR_SOCKET_DISCONNECT;
            if (wait == Wait::GaveUp && !m_bClosed) {
                retireWorkerChannel();
                return LIBSSH2_ERROR_SOCKET_DISCONNECT;
            }
        } else {
            wait = waitSocket(leftMs, giveUpAt);
        }
        switch (wait) {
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
