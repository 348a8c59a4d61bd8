/*
 * Keeps the process's registry of named SFTP sessions. Each public operation pins the named
 * session under the map lock and then calls it outside the lock, and the shared_ptr it holds keeps
 * the session alive even if a delegate disconnects meanwhile. Construction starts libssh2, ignores
 * SIGPIPE when its action is the default, and starts the keepalive thread. Destruction stops that
 * thread, closes every registered session, waits for sessions being closed on threads of their
 * own, and only then calls libssh2_exit. Sessions leave the map through unregister and are closed
 * through destroy, which uses a thread of its own when it is called from the session's own worker.
 */
#include "QXSFTPClient.h"

#include "QXSFTPSession.h"
#include "common/CQXAutoCriticalLock.h"
#include "common/QXSimdState.h"

#include <libssh2.h>

#include <csignal>
#include <thread>

QXSFTPClient& QXSFTPClient::GetInstance()
{
    // Under C++ rules for static locals, construction runs once, on the first call, even when
    // several threads make that call at once.
    static QXSFTPClient* instance = new QXSFTPClient(); // kept to the end of the process
    return *instance;
}

QXSFTPClient::QXSFTPClient(const QXSFTPSettings& settings) : m_settings(settings)
{
    // LIBSSH2_INIT_NO_CRYPTO makes libssh2 leave the crypto library's initialisation to the
    // program.
    libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
    // libssh2 writes to its sockets without MSG_NOSIGNAL: a server that hangs up must give
    // an error, not end the process.
    struct sigaction current {};
    // With a null new action, sigaction only reads the current one, so a handler or SIG_IGN the
    // program set earlier is left as it is.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
    // Started last, once libssh2 and every member the loop uses are ready.
    m_keepalive = std::thread(&QXSFTPClient::keepaliveLoop, this);
}

void QXSFTPClient::keepaliveLoop()
{
    QXSimdState::ClearUpperHalves(); // inherited from the thread that made the registry
    std::unique_lock<std::mutex> wait(m_keepaliveLock);
    // The predicate returns true only after the destructor sets m_bStopping; otherwise each
    // one-second timeout runs one round, and a spurious wakeup re-checks the flag.
    while (!m_keepaliveWake.wait_for(wait, std::chrono::seconds(1), [this] { return m_bStopping; })) {
        // Released for the round so the destructor can set the stop flag while slow keepalives are
        // still being sent.
        wait.unlock();
        std::vector<SessionPtr> sessions;
        {
            // The sessions are copied under the registry lock and pinged outside it, so a slow
            // server never holds up the map, and each copy keeps its session alive even if it is
            // unregistered meanwhile.
            CQXAutoCriticalLock lock(m_lock);
            for (auto& [name, session] : m_sessions)
                sessions.push_back(session);
        }
        for (const SessionPtr& session : sessions)
            session->sendKeepalive();
        // Drops the references before the keepalive lock is taken again, so a session whose last
        // reference this was is destroyed without that lock held.
        sessions.clear();
        wait.lock();
    }
}

QXSFTPClient::~QXSFTPClient()
{
    {
        std::lock_guard<std::mutex> lock(m_keepaliveLock);
        // Set under the mutex so the loop cannot miss it between checking its predicate and
        // waiting.
        m_bStopping = true;
    }
    m_keepaliveWake.notify_all();
    m_keepalive.join();
    QXMap<QXString, SessionPtr> sessions;
    {
        CQXAutoCriticalLock lock(m_lock);
        // Swapped out so that destroy, which may wait for running commands, runs without the
        // registry lock.
        sessions.swap(m_sessions);
    }
    for (auto& [name, session] : sessions)
        destroy(session);
    sessions.clear();
    {
        std::unique_lock<std::mutex> lock(m_reapLock);
        // Waits until every thread started by destroy has closed its session and lowered the
        // count.
        m_reaped.wait(lock, [this] { return m_nReaping == 0; });
    }
    libssh2_exit();
}

void QXSFTPClient::SetSettings(const QXSFTPSettings& settings)
{
    CQXAutoCriticalLock lock(m_lock);
    // Only sessions created after this copy the new settings; the registered ones keep theirs.
    m_settings = settings;
}

QXSFTPClient::SessionPtr QXSFTPClient::pin(const QXString& name)
{
    CQXAutoCriticalLock lock(m_lock);
    // The copy returned is taken under the lock, so the caller can still use the session after it
    // is unregistered.
    auto it = m_sessions.find(name);
    return it == m_sessions.end() ? nullptr : it->second;
}

bool QXSFTPClient::unregister(const QXString& name, const SessionPtr& session)
{
    CQXAutoCriticalLock lock(m_lock);
    auto it = m_sessions.find(name);
    // Compares pointers so a caller holding an old session cannot remove a newer one under the
    // same name: if A was pinned, then disconnected and replaced by B, unregister(name, A) returns
    // false and B stays.
    if (it == m_sessions.end() || it->second != session)
        return false;
    m_sessions.erase(it);
    return true;
}

bool QXSFTPClient::isLoggedIn(const QXString& name)
{
    const SessionPtr session = pin(name);
    return session && session->isLoggedIn();
}

bool QXSFTPClient::hasSession(const QXString& name)
{
    return pin(name) != nullptr;
}

// Closing a session waits for its running commands. On one of its own workers (a
// delegate that disconnects from inside an event) that wait would never end, so the
// delegate is cut off at once and the session closed on a thread of its own.
void QXSFTPClient::destroy(const SessionPtr& session)
{
    if (!session->isWorkerThread()) {
        session->close();
        return;
    }
    // Detached first, so the delegate gets no more events even though the close finishes later.
    session->detachDelegate();
    {
        std::lock_guard<std::mutex> lock(m_reapLock);
        // Counted before the thread exists, so the destructor's wait cannot miss it.
        ++m_nReaping;
    }
    // The lambda holds its own reference, and reset frees it before the count drops, so the
    // destructor cannot return while a session is still being freed here.
    std::thread([this, reaped = session]() mutable {
        reaped->close();
        reaped.reset();
        std::lock_guard<std::mutex> lock(m_reapLock);
        if (--m_nReaping == 0)
            m_reaped.notify_all();
    }).detach();
}

bool QXSFTPClient::connectSession(const QXString& name, const QXString& host, int port, IQXSFTPDelegate* delegate)
{
    SessionPtr session;
    {
        CQXAutoCriticalLock lock(m_lock);
        // A registered name reuses its session; otherwise a new one gets the current settings and
        // is registered before connecting, so other calls find it meanwhile.
        auto it = m_sessions.find(name);
        if (it != m_sessions.end()) {
            session = it->second;
        } else {
            session = std::make_shared<QXSFTPSession>(name, delegate, m_settings);
            m_sessions[name] = session;
        }
    }
    // When the connection is up, the delegate passed now is ignored.
    if (!session->isReleased())
        return true;
    session->setDelegate(delegate);
    if (session->connectServer(host, port))
        return true;
    // A delegate that disconnected from inside the failure event has closed it already.
    if (unregister(name, session))
        destroy(session);
    return false;
}

void QXSFTPClient::disconnectSession(const QXString& name)
{
    const SessionPtr session = pin(name);
    // Only the caller whose unregister succeeds destroys the session, so two disconnects of one
    // name close it once.
    if (session && unregister(name, session))
        destroy(session);
}

void QXSFTPClient::loginSession(const QXString& name, const QXString& userId, const QXString& password,
                                const QXString& keyFile)
{
    if (const SessionPtr session = pin(name))
        session->loginSession(userId, password, keyFile);
}

bool QXSFTPClient::answerHostKey(const QXString& name, QXHostKeyAnswer answer)
{
    const SessionPtr session = pin(name);
    return session && session->answerHostKey(answer);
}

QXString QXSFTPClient::reqRemoteDir(const QXString& name, const QXString& path, bool recursive, bool includeDotNames)
{
    const SessionPtr session = pin(name);
    // The empty text means the name is unknown; otherwise the text comes from queueCommand.
    return session ? session->queueCommand(QXSFTPCmd::ListDir, QXString(), path, includeDotNames, recursive)
                   : QXString();
}

QXString QXSFTPClient::uploadFile(const QXString& name, const QXString& localPath, const QXString& remotePath)
{
    const SessionPtr session = pin(name);
    return session ? session->queueCommand(QXSFTPCmd::Upload, localPath, remotePath, false, false) : QXString();
}

QXString QXSFTPClient::downloadFile(const QXString& name, const QXString& localPath, const QXString& remotePath)
{
    const SessionPtr session = pin(name);
    return session ? session->queueCommand(QXSFTPCmd::Download, localPath, remotePath, false, false) : QXString();
}

QXString QXSFTPClient::deleteRemoteDir(const QXString& name, const QXString& path)
{
    const SessionPtr session = pin(name);
    // Sets the flag that reqRemoteDir fills with its recursive argument, so the delete covers the
    // whole tree.
    return session ? session->queueCommand(QXSFTPCmd::DeleteDir, QXString(), path, false, true) : QXString();
}

QXString QXSFTPClient::copyRemoteFile(const QXString& name, const QXString& sourcePath, const QXString& destPath)
{
    const SessionPtr session = pin(name);
    // A copy has no local path; its destination goes in the extra last argument.
    return session ? session->queueCommand(QXSFTPCmd::RemoteCopy, QXString(), sourcePath, false, false, destPath)
                   : QXString();
}

bool QXSFTPClient::cancelWorkItem(const QXString& name, const QXString& itemId)
{
    const SessionPtr session = pin(name);
    return session && session->cancelWorkItem(itemId);
}

bool QXSFTPClient::existsRemotePath(const QXString& name, const QXString& path)
{
    const SessionPtr session = pin(name);
    return session && session->existsRemotePath(path);
}

bool QXSFTPClient::renameRemote(const QXString& name, const QXString& oldPath, const QXString& newPath)
{
    const SessionPtr session = pin(name);
    return session && session->renameRemote(oldPath, newPath);
}

bool QXSFTPClient::deleteRemoteFile(const QXString& name, const QXString& path)
{
    const SessionPtr session = pin(name);
    return session && session->deleteRemoteFile(path);
}

bool QXSFTPClient::makeRemoteDir(const QXString& name, const QXString& path)
{
    const SessionPtr session = pin(name);
    return session && session->makeRemoteDir(path);
}

bool QXSFTPClient::makeRemoteDirs(const QXString& name, const QXString& path)
{
    const SessionPtr session = pin(name);
    return session && session->makeRemoteDirs(path);
}
