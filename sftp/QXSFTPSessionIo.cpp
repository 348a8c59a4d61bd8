#include "QXSFTPSession.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

bool QXSFTPSession::waitSSH2Socket(int limitMs)
{
    const int directions = libssh2_session_block_directions(m_pSession);
    short events = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
        events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
        events |= POLLOUT;
    if (events == 0)
        events = POLLIN;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{m_nSocket, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return true; // let the libssh2 call report the socket's error
    }
}

int QXSFTPSession::ioCall(const std::function<int()>& call, int limitMs, const char16_t* waitLine)
{
    for (;;) {
        const int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        if (waitLine)
            CQXLogMng::GetInstance().LogDebug(waitLine, rc);
        if (!waitSSH2Socket(limitMs))
            return LIBSSH2_ERROR_TIMEOUT;
    }
}

void* QXSFTPSession::ioOpen(const std::function<void*()>& call, int limitMs, int& error, const char16_t* waitLine)
{
    for (;;) {
        void* handle = call();
        if (handle) {
            error = 0;
            return handle;
        }
        error = libssh2_session_last_errno(m_pSession);
        if (error != LIBSSH2_ERROR_EAGAIN)
            return nullptr;
        if (waitLine)
            CQXLogMng::GetInstance().LogDebug(waitLine, error);
        if (!waitSSH2Socket(limitMs)) {
            error = LIBSSH2_ERROR_TIMEOUT;
            return nullptr;
        }
    }
}
