#include "QXSFTPHelperConnection.h"

#include "QXSSHGoodbye.h"
#include "common/CQXLogMng.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// A goodbye or a keepalive of a helper is not worth a long wait on a dead server.
constexpr int kGoodbyeLimitMs = 2000;

} // namespace

QXSFTPHelperConnection::QXSFTPHelperConnection(const QXSFTPSettings& settings) : m_settings(settings)
{
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

QXSFTPHelperConnection::~QXSFTPHelperConnection()
{
    m_giveUp = nullptr;
    const int limit = std::min(m_settings.noProgressTimeoutMs, kGoodbyeLimitMs);
    const QXSSHGoodbye::IoCall io = [&](const std::function<int()>& call) { return ioCall(call, limit); };
    if (m_pSFTP)
        QXSSHGoodbye::EndChannel(m_pSFTP, m_nSocket, m_bBroken, io);
    if (m_pSession)
        QXSSHGoodbye::EndSession(m_pSession, m_nSocket, m_bBroken, io);
    if (m_nSocket >= 0)
        ::close(m_nSocket);
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

void QXSFTPHelperConnection::setGiveUp(GiveUp giveUp)
{
    m_giveUp = std::move(giveUp);
}

void QXSFTPHelperConnection::wake()
{
    QXSFTPSocketWait::Wake(m_nWakeFd);
}

bool QXSFTPHelperConnection::connectTcp(const QXString& address, int port)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(address.ToUtf8().c_str(), std::to_string(port & 0xFFFF).c_str(), &hints, &res) != 0 || !res)
        return false;
    m_nSocket = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = m_nSocket < 0 ? -1 : ::connect(m_nSocket, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (m_nSocket < 0)
        return false;
    if (rc != 0 && errno == EINPROGRESS) {
        QXSFTPSocketWait::TimePoint giveUpAt = QXSFTPSocketWait::TimePoint::max();
        const auto result = QXSFTPSocketWait::ForEvents(m_nSocket, POLLOUT, m_nWakeFd, m_settings.connectTimeoutMs,
                                                        giveUpAt, [this] { return m_giveUp && m_giveUp(); });
        int soError = 0;
        socklen_t len = sizeof soError;
        rc = result == QXSFTPSocketWait::Result::Ready &&
                     ::getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0
                 ? 0
                 : -1;
    }
    if (rc != 0)
        return false;
    const int one = 1;
    ::setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool QXSFTPHelperConnection::open(const Target& target, QXString& why)
{
    auto stopped = [this] { return m_giveUp && m_giveUp(); };
    if (!connectTcp(target.address, target.port)) {
        why = QXString::Format(u"no TCP connection to %s", target.address);
        return false;
    }
    m_arena = std::make_unique<QXSSHArena>();
    m_pSession = m_arena->NewSession();
    if (!m_pSession) {
        why = QXString(u"no SSH session object");
        return false;
    }
    libssh2_session_set_blocking(m_pSession, 0);
    if (stopped() ||
        ioCall([this] { return libssh2_session_handshake(m_pSession, m_nSocket); }, m_settings.connectTimeoutMs) != 0) {
        why = QXString(u"the SSH handshake failed");
        return false;
    }
    // Only the key the user accepted for the session's connection: another one (even a
    // key known for the host) is never taken without the user.
    size_t len = 0;
    int type = 0;
    const char* key = libssh2_session_hostkey(m_pSession, &len, &type);
    if (!key || type != target.hostKeyType || std::string(key, len) != target.hostKey) {
        why = QXString(u"the server showed another host key");
        return false;
    }
    if (stopped()) {
        why = QXString(u"no longer needed");
        return false;
    }
    QXSFTPAuth auth(m_pSession, m_nSocket, [this] {
        QXSFTPSocketWait::TimePoint giveUpAt = QXSFTPSocketWait::TimePoint::max();
        return QXSFTPSocketWait::ForSession(m_pSession, m_nSocket, m_nWakeFd, m_settings.noProgressTimeoutMs, giveUpAt,
                                            [this] { return m_giveUp && m_giveUp(); }) ==
               QXSFTPSocketWait::Result::Ready;
    });
    const QXSFTPAuth::Result login = auth.repeat(target.user, target.how, target.secret, target.agentSocket);
    if (login.outcome != QXSFTPAuth::Outcome::Success) {
        why = QXString::Format(u"the login by %s failed (%d)", target.how.method, login.error);
        return false;
    }
    const int rc = stopped() ? LIBSSH2_ERROR_SOCKET_DISCONNECT : ioCall([&] {
        m_pSFTP = libssh2_sftp_init(m_pSession);
        return m_pSFTP ? 0 : libssh2_session_last_errno(m_pSession);
    });
    if (!m_pSFTP) {
        why = QXString::Format(u"SFTP did not start (%d)", rc);
        return false;
    }
    if (m_settings.keepaliveSeconds > 0)
        libssh2_keepalive_config(m_pSession, 1, static_cast<unsigned>(m_settings.keepaliveSeconds));
    return true;
}

void QXSFTPHelperConnection::keepalive()
{
    int next = 0;
    ioCall([&] { return libssh2_keepalive_send(m_pSession, &next); },
           std::min(m_settings.noProgressTimeoutMs, kGoodbyeLimitMs));
}

void QXSFTPHelperConnection::breakConnection()
{
    m_bBroken = true;
    if (m_nSocket >= 0)
        ::shutdown(m_nSocket, SHUT_RDWR);
}

int QXSFTPHelperConnection::ioCall(const std::function<int()>& call, int limitMs)
{
    if (m_bBroken || !m_pSession)
        return LIBSSH2_ERROR_SOCKET_DISCONNECT;
    QXSFTPSocketWait::TimePoint giveUpAt = QXSFTPSocketWait::TimePoint::max();
    if (limitMs < 0)
        limitMs = m_settings.noProgressTimeoutMs;
    const auto limit = QXSFTPSocketWait::Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - QXSFTPSocketWait::Clock::now())
                              .count();
        switch (QXSFTPSocketWait::ForSession(m_pSession, m_nSocket, m_nWakeFd,
                                             static_cast<int>(std::max<long long>(left, 0)), giveUpAt,
                                             [this] { return m_giveUp && m_giveUp(); })) {
        case QXSFTPSocketWait::Result::Ready:
            break;
        case QXSFTPSocketWait::Result::TimedOut:
            breakConnection();
            return LIBSSH2_ERROR_TIMEOUT;
        case QXSFTPSocketWait::Result::GaveUp:
            breakConnection();
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        }
    }
}

LIBSSH2_SFTP_HANDLE* QXSFTPHelperConnection::openFile(const std::string& path, unsigned long flags, long mode,
                                                      int& error)
{
    LIBSSH2_SFTP_HANDLE* handle = nullptr;
    error = ioCall([&] {
        if (!m_pSFTP)
            return LIBSSH2_ERROR_SOCKET_DISCONNECT;
        handle = libssh2_sftp_open_ex(m_pSFTP, path.data(), static_cast<unsigned>(path.size()), flags, mode,
                                      LIBSSH2_SFTP_OPENFILE);
        return handle ? 0 : libssh2_session_last_errno(m_pSession);
    });
    if (!handle && error == 0)
        error = LIBSSH2_ERROR_SOCKET_DISCONNECT;
    return handle;
}

int QXSFTPHelperConnection::closeFile(LIBSSH2_SFTP_HANDLE* handle)
{
    return ioCall([&] { return libssh2_sftp_close_handle(handle); });
}
