/*
 * Brings a session from nothing to a usable SFTP connection and back. connectServer resolves the
 * host and tries each address over TCP. handshake then creates a non-blocking libssh2 session in a
 * fresh arena and shakes hands, and checkHostKey compares the server's key with the user's and the
 * program's known_hosts files. A known key connects at once, an unknown one waits for
 * answerHostKey, and a changed one releases. loginSession works only after the key is accepted; it
 * authenticates, starts the shared SFTP channel and passes the way in to the helper pool.
 * releaseLocked frees every libssh2 object under the I/O lock and bumps the generation. m_lifeLock
 * keeps connect, answer and login one at a time.
 */
#include "QXSFTPEventText.h"
#include "QXSFTPKeyFile.h"
#include "QXSFTPKnownHosts.h"
#include "QXSFTPSession.h"
#include "QXSSHGoodbye.h"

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

// Log file prefixes: resolver errors go to a file of their own, everything else to the SFTP log.
constexpr const char16_t* kLogSftp = u"qxsftp_";
constexpr const char16_t* kLogResolve = u"qxcc_";
constexpr const char16_t* kTag = u"[QXCliComm] ";
// The goodbye on release is not worth a long wait on a dead server.
constexpr int kReleaseLimitMs = 5000;

// A non-blocking TCP connection to one numeric address, bounded by limitMs; -1 on failure.
int connectTo(const QXString& address, int port, int limitMs)
{
    // AI_NUMERICHOST: the address is already numeric (from getValidAddress), so no name lookup
    // happens here.
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // port & 0xFFFF keeps the service within the 16-bit range, e.g. 65558 becomes 22.
    if (::getaddrinfo(address.ToUtf8().c_str(), std::to_string(port & 0xFFFF).c_str(), &hints, &res) != 0 || !res)
        return -1;
    // Non-blocking, so connect returns at once with EINPROGRESS and the limit is kept by poll.
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return -1;
    }
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    // An immediate success (rc 0) skips the wait; any other error than EINPROGRESS goes straight
    // to close.
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            // The time left is recomputed on every pass, so an EINTR retry never stretches the
            // deadline; no time left counts as a timeout (rc 0).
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
        // Writable alone does not mean connected: SO_ERROR holds connect's result, e.g. a refused
        // connection turns writable with ECONNREFUSED in soError.
        rc = (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends small SSH packets without delay; a failure here is ignored.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

QXStringArray QXSFTPSession::getValidAddress(const QXString& host)
{
    logFile(kLogSftp, u"%s getValidAddress Start [%s]", kTag, host);
    addrinfo hints{};
    // Both families are asked for; the stream type and TCP protocol keep one result per address
    // and family instead of one per socket type.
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
        // 100 bytes hold any IPv6 text; a family other than IPv4 or IPv6 leaves the text empty and
        // is skipped below.
        char text[100] = {};
        if (ai->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
        else if (ai->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
        const QXString address(text);
        // Repeats are dropped by a linear search, keeping the first place each address had in the
        // resolver's order.
        if (!address.IsEmpty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    ::freeaddrinfo(res);
    // The joined list is built only for the log line.
    QXString joined;
    for (const QXString& a : addresses)
        joined += (joined.IsEmpty() ? QXString() : QXString(u", ")) + a;
    logFile(kLogSftp, u"%s getValidAddress End [%s] -> [%s]", kTag, host, joined);
    return addresses;
}

bool QXSFTPSession::connectServer(const QXString& host, int port)
{
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    // A closed session never connects again; false makes the registry forget it.
    if (m_bClosed)
        return false;
    // Another caller connected it meanwhile.
    if (!isReleased())
        return true;
    {
        // What is left of a broken connection goes before a new one is made.
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        if (m_pSession || m_nSocket >= 0)
            releaseLocked();
    }
    m_sHost = host;
    m_nPort = port;
    int fd = -1;
    // Each address gets the full connect limit, so with two unreachable addresses and a 10000 ms
    // limit the call can take about 20000 ms.
    for (const QXString& address : getValidAddress(host)) {
        fd = connectTo(address, port, m_settings.connectTimeoutMs);
        if (fd >= 0) {
            m_sAddress = address;
            break;
        }
    }
    // A host that resolves to no address also ends here, with no address tried.
    if (fd < 0) {
        sendConnEvent(QXSFTPStatus::Failure, QXSFTPCmd::Connect);
        return false;
    }
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // Closed while the TCP connection was being made: nothing may be left open.
        if (m_bClosed) {
            ::close(fd);
            // True because a TCP connection was made; the socket is closed and no event is sent.
            return true;
        }
        // Stored under the I/O lock, so a release from another thread sees and closes it.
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
    bool created = false;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // Each connection gets a new arena; releaseLocked resets it after the session is ended.
        m_arena = std::make_unique<QXSSHArena>();
        m_pSession = m_arena->NewSession();
        // The session counts as not released as soon as it exists; both failure paths below go
        // through doReleaseCon, which sets it back.
        m_bReleased = m_pSession == nullptr;
        created = m_pSession != nullptr;
        if (m_pSession) {
            libssh2_session_set_blocking(m_pSession, 0);
            // Counts the reads, so that operations waiting without the I/O lock learn that
            // another thread may have read their reply, and the sends, so that the lock is
            // never let go while libssh2 holds a part-sent packet.
            libssh2_session_callback_set(m_pSession, LIBSSH2_CALLBACK_RECV,
                                         reinterpret_cast<void*>(&QXSFTPSession::countingRecv));
            libssh2_session_callback_set(m_pSession, LIBSSH2_CALLBACK_SEND,
                                         reinterpret_cast<void*>(&QXSFTPSession::countingSend));
            // A new session has no part-sent packet, whatever the last connection left.
            m_bSendPending = false;
            // The I/O lock is already held here, so ioCall does not take it again; the handshake
            // fails after connectTimeoutMs without progress.
            rc = ioCall([this] { return libssh2_session_handshake(m_pSession, m_nSocket); },
                        m_settings.connectTimeoutMs);
        }
    }
    // A session that could not even be created reports NotReady, unlike a failed handshake, which
    // reports HandshakeFailed.
    if (!created) {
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
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // The SHA-1 hash has 20 bytes and is logged as hex pairs such as "AB 01 "; only the log
        // uses it, the host-key check uses the SHA-256 fingerprint.
        if (const char* hash = m_pSession ? libssh2_hostkey_hash(m_pSession, LIBSSH2_HOSTKEY_HASH_SHA1) : nullptr) {
            for (int i = 0; i < 20; ++i)
                sha1 += QXString::Format(u"%02X ", static_cast<unsigned char>(hash[i]));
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
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // Released meanwhile (closed from another thread).
        if (!m_pSession)
            return;
        size_t len = 0;
        int type = 0;
        const char* key = libssh2_session_hostkey(m_pSession, &len, &type);
        // Without a key the blob is empty; the type is kept as libssh2 gave it.
        m_hostKey.assign(key ? key : "", key ? len : 0);
        m_nHostKeyType = type;
        m_sFingerprint = QXSFTPKnownHosts::Fingerprint(m_pSession);
        // The user's file is searched first, then the program's own; a match in either one wins.
        QXStringArray files;
        files.push_back(m_settings.userKnownHostsFile);
        files.push_back(m_settings.ownKnownHostsFile);
        found = QXSFTPKnownHosts::Lookup(m_pSession, m_sHost, m_nPort, m_hostKey, m_nHostKeyType, files);
        // The file name stays empty unless the key is a mismatch; hostKeyInfo adds it only then.
        m_sKnownHostsFile = found.file;
        // A mismatch leaves m_bConnected false, so answerHostKey and loginSession refuse; an
        // unknown key connects but stays unaccepted until answerHostKey.
        if (found.check != QXSFTPKnownHosts::Check::Mismatch) {
            m_bConnected = true;
            m_bHostKeyAccepted = found.check == QXSFTPKnownHosts::Check::Match;
        }
    }
    CQXLogMng& log = CQXLogMng::GetInstance();
    // The event text is built after the I/O lock is gone, since no event may go out while it is
    // held.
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
        // Released before the event, so a delegate reacting to it already finds the session
        // released.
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
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    std::string info;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // Only a connected session whose key is still unaccepted can be answered; otherwise false,
        // with no event and nothing written.
        if (!m_pSession || !m_bConnected || m_bHostKeyAccepted)
            return false;
        info = QXSFTPEventText::Compact(hostKeyInfo());
        if (answer == QXHostKeyAnswer::AcceptAndRemember) {
            QXString error;
            // A key that cannot be written is only logged: the connection is accepted all the
            // same.
            if (!QXSFTPKnownHosts::Remember(m_pSession, m_settings.ownKnownHostsFile, m_sHost, m_nPort, m_hostKey,
                                            m_nHostKeyType, error))
                CQXLogMng::GetInstance().LogDebug(u"Host key not remembered: %s", error);
        }
        // Every answer other than Reject accepts; only AcceptAndRemember writes the program's own
        // known_hosts file.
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

namespace {

const char* outcomeReason(QXSFTPAuth::Outcome outcome)
{
    switch (outcome) {
    case QXSFTPAuth::Outcome::Success: return "ok";
    case QXSFTPAuth::Outcome::Refused: return "refused";
    case QXSFTPAuth::Outcome::Passphrase: return "passphrase";
    case QXSFTPAuth::Outcome::Lost: return "disconnected";
    }
    // Reached only for a value outside the enumeration, which is then reported as a refusal.
    return "refused";
}

// The login event's text: {"identity"?,"keyfile"?,"method"?,"methods"?,"reason"}.
std::string loginText(const char* reason, const QXSFTPAuth::Result* result = nullptr)
{
    Json::Value v(Json::objectValue);
    v["reason"] = reason;
    if (result) {
        if (!result->methods.IsEmpty())
            v["methods"] = result->methods.ToUtf8();
        if (!result->method.IsEmpty())
            v["method"] = result->method.ToUtf8();
        if (!result->keyFile.IsEmpty())
            v["keyfile"] = result->keyFile.ToUtf8();
        if (!result->identity.IsEmpty())
            v["identity"] = result->identity.ToUtf8();
    }
    return QXSFTPEventText::Compact(v);
}

} // namespace

void QXSFTPSession::loginSession(const QXString& userId, const QXString& password, const QXString& keyFile)
{
    std::lock_guard<std::recursive_mutex> life(m_lifeLock);
    CQXLogMng& log = CQXLogMng::GetInstance();
    bool ready = false;
    QXSFTPAuth::Result result;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // A login needs the host key accepted, either found in a file or answered by the delegate.
        ready = m_pSession && m_bConnected && m_bHostKeyAccepted;
        if (ready) {
            // The auth state is made once per connection and kept between attempts; releaseLocked
            // drops it. Its socket waits use the no-progress limit.
            if (!m_auth)
                m_auth = std::make_unique<QXSFTPAuth>(m_pSession, m_nSocket,
                                                      [this] { return waitSSH2Socket(m_settings.noProgressTimeoutMs); });
            const QXSFTPAuth::Sources sources{m_settings.agentSocket, keyFile, m_settings.keyDir};
            // The login runs whole under the I/O lock; Lost means the transport is gone, so the
            // connection is released in the same lock.
            result = m_auth->login(userId, password, sources);
            // The connection cannot be used any more: release it, so that the next
            // connectSession connects again.
            if (result.outcome == QXSFTPAuth::Outcome::Lost)
                releaseLocked();
        }
    }
    if (!ready) {
        sendConnEvent(QXSFTPStatus::NotReady, QXSFTPCmd::Login, loginText("notconnected"));
        return;
    }
    // Built before the switch, so every outcome's event carries the methods, the key file and the
    // identity that were tried.
    const std::string text = loginText(outcomeReason(result.outcome), &result);
    switch (result.outcome) {
    case QXSFTPAuth::Outcome::Lost:
        log.LogDebug(u"Connection lost during the login (%d)", result.error);
        logFile(kLogSftp, u"%s <%s> SSH2 Connection lost during the login=%d", kTag, m_sName, result.error);
        sendConnEvent(QXSFTPStatus::Disconnected, QXSFTPCmd::Login, text);
        return;
    case QXSFTPAuth::Outcome::Refused:
    case QXSFTPAuth::Outcome::Passphrase:
        log.LogDebug(u"Authentication failed!! (%s)", QXString(outcomeReason(result.outcome)));
        logFile(kLogSftp, u"%s <%s> SSH2 Authentication failed!!", kTag, m_sName);
        sendConnEvent(QXSFTPStatus::Failure, QXSFTPCmd::Login, text);
        return;
    case QXSFTPAuth::Outcome::Success:
        break;
    }
    log.LogDebug(u"Authentication by %s success!!", result.method);
    logFile(kLogSftp, u"%s <%s> SSH2 Authentication by %s success!!", kTag, m_sName, result.method);
    // The way in is handed to the helper pool before SFTP starts, whether or not SFTP then starts.
    rememberLogin(userId, password, result);
    bool started = false;
    bool lost = false;
    int error = 0;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        // A second login on a connection whose SFTP is already running skips the init and reports
        // success again.
        if (m_pSession && !m_pSFTP) {
            m_pSFTP = static_cast<LIBSSH2_SFTP*>(
                ioOpen([this]() -> void* { return libssh2_sftp_init(m_pSession); }, m_settings.noProgressTimeoutMs,
                       error, u"non-blocking init"));
        }
        // ioOpen can break the connection on a timeout or an abandoned wait, so a handle alone
        // does not count as started.
        started = m_pSFTP != nullptr && !m_bBroken;
        m_bSftpReady = started;
        // Keepalives ask the server for a reply, every keepaliveSeconds; sendKeepalive sends them.
        if (started && m_settings.keepaliveSeconds > 0)
            libssh2_keepalive_config(m_pSession, 1, static_cast<unsigned>(m_settings.keepaliveSeconds));
        // As in the login: a connection lost while SFTP starts is released.
        lost = !started && (QXSFTPAuth::TransportError(error) || QXSFTPAuth::SocketClosed(m_nSocket));
        if (lost)
            releaseLocked();
    }
    if (lost) {
        log.LogDebug(u"Connection lost while SFTP started (%d)", error);
        logFile(kLogSftp, u"%s <%s> SSH2 Connection lost while SFTP started=%d", kTag, m_sName, error);
        sendConnEvent(QXSFTPStatus::Disconnected, QXSFTPCmd::Login, loginText("disconnected", &result));
        return;
    }
    if (!started) {
        log.LogDebug(u"Unable to init SFTP session");
        logFile(kLogSftp, u"%s <%s> Unable to init SFTP session", kTag, m_sName);
        sendConnEvent(QXSFTPStatus::SftpInitFailed, QXSFTPCmd::Login, loginText("sftp", &result));
        return;
    }
    // The success event reuses the login text, whose reason is "ok".
    sendConnEvent(QXSFTPStatus::Success, QXSFTPCmd::Login, text);
}

void QXSFTPSession::rememberLogin(const QXString& userId, const QXString& secret, const QXSFTPAuth::Result& result)
{
    QXSFTPHelperPool::Target target;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        target.hostKey = m_hostKey;
        target.hostKeyType = m_nHostKeyType;
        // Servers known to write each request where it says; an unknown one (a gateway to
        // storage that takes files only front to back) gets its uploads in one piece.
        const char* banner = m_pSession ? libssh2_session_banner_get(m_pSession) : nullptr;
        const std::string software = banner ? banner : "";
        target.writesAtOffsets =
            software.rfind("SSH-2.0-OpenSSH_", 0) == 0 || software.rfind("SSH-2.0-AsyncSSH_", 0) == 0;
    }
    target.address = m_sAddress;
    target.port = m_nPort;
    target.user = userId;
    target.how = result;
    target.agentSocket = m_settings.agentSocket;
    // The secret is kept (in memory only) just when the way in needs it again: a
    // password, or the passphrase of the key file that got in.
    const bool needsSecret =
        result.method == QXString(u"password") || result.method == QXString(u"keyboard-interactive") ||
        (!result.keyFile.IsEmpty() && QXSFTPKeyFile::Inspect(result.keyFile) == QXSFTPKeyFile::Kind::Encrypted);
    if (needsSecret)
        target.secret = secret.ToUtf8();
    m_helpers.setTarget(std::move(target));
}

void QXSFTPSession::doReleaseCon()
{
    CQXLogMng::GetInstance().LogDebug(u"doReleaseCon[%s]", m_sName);
    std::lock_guard<QXSFTPIoLock> io(m_ioLock);
    releaseLocked();
}

void QXSFTPSession::releaseLocked()
{
    // Cleared first, so that an answer or login that comes after this finds nothing to act on.
    m_bConnected = false;
    m_bHostKeyAccepted = false;
    m_auth.reset();
    m_helpers.forget();
    // The goodbye is bounded by the shorter of the two limits, e.g. a 30000 ms no-progress limit
    // gives 5000 ms.
    const int limit = std::min(m_settings.noProgressTimeoutMs, kReleaseLimitMs);
    // Waits without the lock let go of their channels before these are freed.
    wakeReleased(true);
    // The workers' channels join the retired ones, so all are ended in one loop; refused is reset
    // so the next connection asks for channels again.
    for (WorkerChannel& channel : m_workerChannels) {
        if (channel.sftp)
            m_retiredChannels.push_back(channel.sftp);
        channel.sftp = nullptr;
        channel.refused = false;
        channel.retire = false;
    }
    // A goodbye that fails (or any on a broken connection) leaves the socket shut down,
    // so the rest is freed without waiting on the server.
    const QXSSHGoodbye::IoCall io = [&](const std::function<int()>& call) { return ioCall(call, limit); };
    // Worker channels and the shared SFTP channel are ended before the session they run on.
    for (LIBSSH2_SFTP* sftp : m_retiredChannels)
        QXSSHGoodbye::EndChannel(sftp, m_nSocket, m_bBroken, io);
    m_retiredChannels.clear();
    if (m_pSFTP) {
        QXSSHGoodbye::EndChannel(m_pSFTP, m_nSocket, m_bBroken, io);
        m_pSFTP = nullptr;
    }
    if (m_pSession) {
        QXSSHGoodbye::EndSession(m_pSession, m_nSocket, m_bBroken, io);
        m_pSession = nullptr;
    }
    // What libssh2 could not free itself (handles of operations given up) goes too.
    m_arena.reset();
    if (m_nSocket >= 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
    // The broken mark belongs to this connection only; the next one starts unbroken.
    m_bBroken = false;
    m_bReleased = true;
    m_bSftpReady = false;
    // Commands that started on this connection never touch the next one.
    ++m_nGeneration;
}

void QXSFTPSession::sendKeepalive()
{
    // Nothing to do with keepalives off or without a running SFTP channel.
    if (m_settings.keepaliveSeconds <= 0 || !m_bSftpReady)
        return;
    // The helper connections get their keepalive even when this connection is busy with commands.
    m_helpers.keepaliveIdle();
    {
        // A command that runs or waits keeps the connection busy itself; a keepalive
        // between its operations would only add to what can be left half sent.
        std::lock_guard<std::mutex> lock(m_itemsLock);
        if (!m_items.empty())
            return;
    }
    // An immediate command in progress needs none either, and the caller never waits.
    std::unique_lock<QXSFTPIoLock> io(m_ioLock, std::try_to_lock);
    // try_to_lock: a held I/O lock means an operation is running, and the caller must not wait for
    // it.
    if (!io.owns_lock() || !connectionUsable())
        return;
    // libssh2 keeps a keepalive that was only partly sent and then refuses every other
    // packet: it is finished like any operation.
    int next = 0;
    // The I/O lock is held, so ioCall runs the send without taking it; the seconds until the next
    // keepalive (next) are not used.
    ioCall([&] { return libssh2_keepalive_send(m_pSession, &next); }, m_settings.noProgressTimeoutMs);
}

bool QXSFTPSession::isReleased()
{
    // An atomic read, so callers never wait for the I/O lock.
    return m_bReleased;
}

bool QXSFTPSession::isLoggedIn()
{
    return m_bSftpReady;
}
