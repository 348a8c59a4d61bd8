#pragma once

#include "IQXSFTPDelegate.h"
#include "QXSFTPCodes.h"
#include "QXSFTPSettings.h"
#include "common/QXMap.h"
#include "common/QXString.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QXSFTPSession;

// The engine's front: sessions by name, and the operations the session window calls.
// Creating one starts a keepalive thread: a program that takes signals with sigwait must
// block them before it creates the registry.
// The registry lock is held only to find a session and take a reference to it; the
// network part of every operation runs outside it, so one slow server never holds up the
// other sessions. An unknown name makes an operation do nothing and return false or the
// empty text. Results reach the window only through its IQXSFTPDelegate; a delegate may
// call the registry from inside an event, disconnectSession included.
class QXSFTPClient {
public:
    static QXSFTPClient& GetInstance();

    // The process uses GetInstance; tests make their own registries.
    explicit QXSFTPClient(const QXSFTPSettings& settings = QXSFTPSettings::Defaults());
    virtual ~QXSFTPClient();
    QXSFTPClient(const QXSFTPClient&) = delete;
    QXSFTPClient& operator=(const QXSFTPClient&) = delete;

    // Settings for sessions connected from now on.
    void SetSettings(const QXSFTPSettings& settings);

    // Creates, registers and connects the session. A registered name whose connection is
    // up returns true and does nothing; one whose connection was released connects again
    // and reports to the delegate given now. False (and the session forgotten) when no TCP
    // connection could be made.
    bool connectSession(const QXString& name, const QXString& host, int port, IQXSFTPDelegate* delegate);
    // Releases the connection ("Normal Shutdown") and forgets the session. Commands that
    // run stop at their next step; queued ones are dropped without events. Once it returns
    // no event of the session reaches its delegate any more, from any thread.
    void disconnectSession(const QXString& name);
    // Logs in with what the server offers: the ssh-agent and key files (keyFile, or the
    // default keys in the settings' folder), then keyboard-interactive and password with
    // the password (see QXSFTPCodes.h for the event, and QXSFTPAuth for the order).
    void loginSession(const QXString& name, const QXString& userId, const QXString& password,
                      const QXString& keyFile = QXString());
    // The answer to a HostKeyUnknown event; false when no answer is awaited.
    bool answerHostKey(const QXString& name, QXHostKeyAnswer answer);

    QXString reqRemoteDir(const QXString& name, const QXString& path, bool recursive, bool includeDotNames);
    QXString uploadFile(const QXString& name, const QXString& localPath, const QXString& remotePath);
    QXString downloadFile(const QXString& name, const QXString& localPath, const QXString& remotePath);
    QXString deleteRemoteDir(const QXString& name, const QXString& path);
    QXString copyRemoteFile(const QXString& name, const QXString& sourcePath, const QXString& destPath);
    // Stops a queued or running command: it reports "SFTP Canceled by user!!" (-4) and
    // still gives its end event. False when no such command is queued or running.
    bool cancelWorkItem(const QXString& name, const QXString& itemId);

    bool existsRemotePath(const QXString& name, const QXString& path);
    bool renameRemote(const QXString& name, const QXString& oldPath, const QXString& newPath);
    bool deleteRemoteFile(const QXString& name, const QXString& path);
    bool makeRemoteDir(const QXString& name, const QXString& path);
    bool makeRemoteDirs(const QXString& name, const QXString& path);

    bool hasSession(const QXString& name);
    // Whether the session is registered, connected and logged in (SFTP started).
    bool isLoggedIn(const QXString& name);

private:
    using SessionPtr = std::shared_ptr<QXSFTPSession>;
    // The registered session, kept alive for the caller's use; null for an unknown name.
    SessionPtr pin(const QXString& name);
    // Forgets the session when it is still the one registered under the name.
    bool unregister(const QXString& name, const SessionPtr& session);
    void keepaliveLoop();
    void destroy(const SessionPtr& session);

    // Guards the map only. A session lives as long as the map or an operation that runs
    // on it holds it, so a delegate that disconnects from inside an event never pulls it
    // from under the operation that reported.
    std::recursive_mutex m_lock;
    QXMap<QXString, SessionPtr> m_sessions;
    QXSFTPSettings m_settings;
    // Sessions being destroyed on threads of their own (see destroy).
    std::mutex m_reapLock;
    std::condition_variable m_reaped;
    int m_nReaping = 0;
    // Sends keepalives on idle connections once a second.
    std::mutex m_keepaliveLock;
    std::condition_variable m_keepaliveWake;
    bool m_bStopping = false;
    std::thread m_keepalive;
};
