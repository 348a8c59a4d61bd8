#include "QXSFTPEventText.h"
#include "QXSFTPKnownHosts.h"
#include "QXSFTPSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char16_t* kLogSftp = u"qxsftp_";
constexpr const char16_t* kLogResolve = u"qxcc_";
constexpr const char16_t* kTag = u"[QXCliComm] ";
// The goodbye on release is not worth a long wait on a dead server.
constexpr int kReleaseLimitMs = 5000;

// A non-blocking TCP connection to one numeric address, bounded by limitMs; -1 on failure.
int connectTo(const QXString& address, int port, int limitMs)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(address.ToUtf8().c_str(), std::to_string(port & 0xFFFF).c_str(), &hints, &res) != 0 || !res)
        return -1;
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return -1;
    }
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            rc = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
            if (rc < 0 && errno == EINTR)
                continue;
            break;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        rc = (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool hasMethod(const QXString& methods, const char16_t* method)
{
    for (const QXString& m : QXStringArray::Split(methods, u','))
        if (m == QXString(method))
            return true;
    return false;
}

} // namespace

QXStringArray QXSFTPSession::getValidAddress(const QXString& host)
{
    logFile(kLogSftp, u"%s getValidAddress Start [%s]", kTag, host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(host.ToUtf8().c_str(), nullptr, &hints, &res);
    QXStringArray addresses;
    if (rc != 0) {
        logFile(kLogResolve, u"%s getaddrinfo Error = %d", kTag, rc);
        return addresses;
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        char text[100] = {};
        if (ai->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        else if (ai->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
        const QXString address(text);
        if (!address.IsEmpty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(res);
    QXString joined;
    for (const QXString& a : addresses)
        joined += (joined.IsEmpty() ? QXString() : QXString(u", ")) + a;
    logFile(kLogSftp, u"%s getValidAddress End [%s] -> [%s]", kTag, host, joined);
    return addresses;
}

bool QXSFTPSession::connectServer(const QXString& host, int port)
{
    m_sHost = host;
    m_nPort = port;
    int fd = -1;
    for (const QXString& address : getValidAddress(host)) {
        fd = connectTo(address, port, m_settings.connectTimeoutMs);
        if (fd >= 0)
            break;
    }
    if (fd < 0) {
        sendConnEvent(QXSFTPStatus::Failure, QXSFTPCmd::Connect);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        m_nSocket = fd;
    }
    handshake();
    return true;
}

void QXSFTPSession::handshake()
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    log.LogDebug(u"Connect Success\n");
    int rc = 0;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        m_pSession = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
        if (m_pSession) {
            libssh2_session_set_blocking(m_pSession, 0);
            m_nHandshake = 0;
            rc = ioCall([this] { return libssh2_session_handshake(m_pSession, m_nSocket); },
                        m_settings.connectTimeoutMs);
            m_nHandshake = rc;
        }
    }
    if (!m_pSession) {
        log.LogDebug(u"SSH2 Session Create Failed!!");
        logFile(kLogSftp, u"%s <%s> SSH2 Session Create Failed!!", kTag, m_sName);
        doReleaseCon();
        sendConnEvent(QXSFTPStatus::NotReady, QXSFTPCmd::Connect);
        return;
    }
    if (rc != 0) {
        log.LogDebug(u"Failure establishing SSH session: %d\n", rc);
        logFile(kLogSftp, u"%s <%s> Failure establishing SSH session=%d", kTag, m_sName, rc);
        doReleaseCon();
        sendConnEvent(QXSFTPStatus::HandshakeFailed, QXSFTPCmd::Connect);
        return;
    }
    QXString sha1;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        if (const char* hash = libssh2_hostkey_hash(m_pSession, LIBSSH2_HOSTKEY_HASH_SHA1)) {
            m_hostKeyHash.assign(hash, hash + 20);
            for (unsigned char b : m_hostKeyHash)
                sha1 += QXString::Format(u"%02X ", b);
        }
    }
    if (!sha1.IsEmpty()) {
        log.LogDebug(u"Fingerprint: %s\n", sha1);
        logFile(kLogSftp, u"%s <%s> SSH2 Session Fingerprint: %s", kTag, m_sName, sha1);
    }
    checkHostKey();
}

void QXSFTPSession::checkHostKey()
{
    QXSFTPKnownHosts::Result found;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        size_t len = 0;
        int type = 0;
        const char* key = libssh2_session_hostkey(m_pSession, &len, &type);
        m_hostKey.assign(key ? key : "", key ? len : 0);
        m_nHostKeyType = type;
        m_sFingerprint = QXSFTPKnownHosts::Fingerprint(m_pSession);
        QXStringArray files;
        files.push_back(m_settings.userKnownHostsFile);
        files.push_back(m_settings.ownKnownHostsFile);
        found = QXSFTPKnownHosts::Lookup(m_pSession, m_sHost, m_nPort, m_hostKey, m_nHostKeyType, files);
        m_sKnownHostsFile = found.file;
        if (found.check != QXSFTPKnownHosts::Check::Mismatch) {
            m_bConnected = true;
            m_bHostKeyAccepted = found.check == QXSFTPKnownHosts::Check::Match;
        }
    }
    CQXLogMng& log = CQXLogMng::GetInstance();
    const std::string info = QXSFTPEventText::Compact(hostKeyInfo());
    switch (found.check) {
    case QXSFTPKnownHosts::Check::Match:
        sendConnEvent(QXSFTPStatus::Success, QXSFTPCmd::Connect);
        break;
    case QXSFTPKnownHosts::Check::NotFound:
        log.LogDebug(u"Host key not known: %s %s", QXSFTPKnownHosts::KeyTypeName(m_nHostKeyType), m_sFingerprint);
        sendConnEvent(QXSFTPStatus::HostKeyUnknown, QXSFTPCmd::Connect, info);
        break;
    case QXSFTPKnownHosts::Check::Mismatch:
        log.LogDebug(u"Host key changed: %s %s (stored in %s)", QXSFTPKnownHosts::KeyTypeName(m_nHostKeyType),
                     m_sFingerprint, found.file);
        logFile(kLogSftp, u"%s <%s> SSH2 Host key changed: %s", kTag, m_sName, m_sFingerprint);
        doReleaseCon();
        sendConnEvent(QXSFTPStatus::HostKeyChanged, QXSFTPCmd::Connect, info);
        break;
    }
}

Json::Value QXSFTPSession::hostKeyInfo() const
{
    Json::Value v(Json::objectValue);
    v["host"] = m_sHost.ToUtf8();
    v["port"] = m_nPort;
    v["keytype"] = QXSFTPKnownHosts::KeyTypeName(m_nHostKeyType).ToUtf8();
    v["fingerprint"] = m_sFingerprint.ToUtf8();
    if (!m_sKnownHostsFile.IsEmpty())
        v["knownhosts"] = m_sKnownHostsFile.ToUtf8();
    return v;
}

bool QXSFTPSession::answerHostKey(QXHostKeyAnswer answer)
{
    std::string info;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        if (!m_pSession || !m_bConnected || m_bHostKeyAccepted)
            return false;
        info = QXSFTPEventText::Compact(hostKeyInfo());
        if (answer == QXHostKeyAnswer::AcceptAndRemember) {
            QXString error;
            if (!QXSFTPKnownHosts::Remember(m_pSession, m_settings.ownKnownHostsFile, m_sHost, m_nPort, m_hostKey,
                                            m_nHostKeyType, error))
                CQXLogMng::GetInstance().LogDebug(u"Host key not remembered: %s", error);
        }
        m_bHostKeyAccepted = answer != QXHostKeyAnswer::Reject;
    }
    if (answer == QXHostKeyAnswer::Reject) {
        doReleaseCon();
        sendConnEvent(QXSFTPStatus::HostKeyRejected, QXSFTPCmd::Connect, info);
    } else {
        sendConnEvent(QXSFTPStatus::Success, QXSFTPCmd::Connect);
    }
    return true;
}

void QXSFTPSession::loginSession(const QXString& userId, const QXString& password)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    bool ready = false;
    bool authenticated = false;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        ready = m_pSession && m_bConnected && m_bHostKeyAccepted;
        if (ready)
            authenticated = authenticate(userId, password);
    }
    if (!ready) {
        sendConnEvent(QXSFTPStatus::NotReady, QXSFTPCmd::Login);
        return;
    }
    if (!authenticated) {
        log.LogDebug(u"Authentication by password failed!!");
        logFile(kLogSftp, u"%s <%s> SSH2 Authentication by password failed!!", kTag, m_sName);
        sendConnEvent(QXSFTPStatus::Failure, QXSFTPCmd::Login);
        return;
    }
    log.LogDebug(u"Authentication by password success!!");
    logFile(kLogSftp, u"%s <%s> SSH2 Authentication by password success!!", kTag, m_sName);
    bool started = false;
    {
        std::lock_guard<std::recursive_mutex> io(m_ioLock);
        if (!m_pSFTP) {
            int error = 0;
            m_pSFTP = static_cast<LIBSSH2_SFTP*>(
                ioOpen([this]() -> void* { return libssh2_sftp_init(m_pSession); }, m_settings.noProgressTimeoutMs,
                       error, u"non-blocking init"));
        }
        started = m_pSFTP != nullptr;
        if (started && m_settings.keepaliveSeconds > 0)
            libssh2_keepalive_config(m_pSession, 1, static_cast<unsigned>(m_settings.keepaliveSeconds));
    }
    if (!started) {
        log.LogDebug(u"Unable to init SFTP session");
        logFile(kLogSftp, u"%s <%s> Unable to init SFTP session", kTag, m_sName);
        sendConnEvent(QXSFTPStatus::SftpInitFailed, QXSFTPCmd::Login);
        return;
    }
    sendConnEvent(QXSFTPStatus::Success, QXSFTPCmd::Login);
}

// Under the I/O lock. Password authentication; a server that offers only
// keyboard-interactive gets the same password as the answer to its prompts.
bool QXSFTPSession::authenticate(const QXString& userId, const QXString& password)
{
    if (libssh2_userauth_authenticated(m_pSession))
        return true;
    const std::string user = userId.ToUtf8();
    const int limit = m_settings.noProgressTimeoutMs;
    if (!m_bAuthMethodsRead) {
        int error = 0;
        auto* list = static_cast<char*>(ioOpen(
            [&]() -> void* {
                return libssh2_userauth_list(m_pSession, user.c_str(), static_cast<unsigned>(user.size()));
            },
            limit, error));
        if (!list)
            return libssh2_userauth_authenticated(m_pSession) != 0;
        m_sAuthMethods = QXString(list);
        m_bAuthMethodsRead = true;
    }
    std::string secret = password.ToUtf8();
    int rc = 0;
    if (hasMethod(m_sAuthMethods, u"password") || !hasMethod(m_sAuthMethods, u"keyboard-interactive")) {
        rc = ioCall(
            [&] {
                return libssh2_userauth_password_ex(m_pSession, user.c_str(), static_cast<unsigned>(user.size()),
                                                    secret.c_str(), static_cast<unsigned>(secret.size()), nullptr);
            },
            limit);
    } else {
        m_pKbdPassword = &password;
        rc = ioCall(
            [&] {
                return libssh2_userauth_keyboard_interactive_ex(m_pSession, user.c_str(),
                                                                static_cast<unsigned>(user.size()), kbdIntResponse);
            },
            limit);
        m_pKbdPassword = nullptr;
    }
    std::fill(secret.begin(), secret.end(), '\0');
    return rc == 0;
}

void QXSFTPSession::kbdIntResponse(const char*, int, const char*, int, int numPrompts,
                                   const LIBSSH2_USERAUTH_KBDINT_PROMPT*, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                                   void** abstract)
{
    auto* self = static_cast<QXSFTPSession*>(*abstract);
    const std::string secret = self->m_pKbdPassword ? self->m_pKbdPassword->ToUtf8() : std::string();
    for (int i = 0; i < numPrompts; ++i) {
        // libssh2 frees the answers with free().
        responses[i].text = static_cast<char*>(std::malloc(secret.size() + 1));
        if (!responses[i].text) {
            responses[i].length = 0;
            continue;
        }
        std::memcpy(responses[i].text, secret.c_str(), secret.size() + 1);
        responses[i].length = static_cast<unsigned>(secret.size());
    }
}

void QXSFTPSession::doReleaseCon()
{
    CQXLogMng::GetInstance().LogDebug(u"doReleaseCon[%s]", m_sName);
    std::lock_guard<std::recursive_mutex> io(m_ioLock);
    releaseLocked();
}

void QXSFTPSession::releaseLocked()
{
    m_bConnected = false;
    m_bHostKeyAccepted = false;
    m_bAuthMethodsRead = false;
    m_hostKeyHash.clear();
    const int limit = std::min(m_settings.noProgressTimeoutMs, kReleaseLimitMs);
    if (m_pSFTP) {
        ioCall([this] { return libssh2_sftp_shutdown(m_pSFTP); }, limit);
        m_pSFTP = nullptr;
    }
    if (m_pSession) {
        ioCall([this] { return libssh2_session_disconnect_ex(m_pSession, SSH_DISCONNECT_BY_APPLICATION,
                                                             "Normal Shutdown", ""); },
               limit);
        // From here every socket call fails at once, so freeing never waits on the server.
        if (m_nSocket >= 0)
            ::shutdown(m_nSocket, SHUT_RDWR);
        for (int i = 0; i < 100 && libssh2_session_free(m_pSession) == LIBSSH2_ERROR_EAGAIN; ++i) {
        }
        m_pSession = nullptr;
    }
    if (m_nSocket >= 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
}

void QXSFTPSession::sendKeepalive()
{
    // A connection in use needs no keepalive, and the caller must never wait for it.
    std::unique_lock<std::recursive_mutex> io(m_ioLock, std::try_to_lock);
    if (!io.owns_lock() || !m_pSFTP || m_settings.keepaliveSeconds <= 0)
        return;
    int next = 0;
    libssh2_keepalive_send(m_pSession, &next);
}

bool QXSFTPSession::isReleased()
{
    std::lock_guard<std::recursive_mutex> io(m_ioLock);
    return m_pSession == nullptr;
}
