#pragma once

#include "QXSFTPAuth.h"
#include "QXSFTPSettings.h"
#include "QXSFTPSocketWait.h"
#include "QXSSHArena.h"
#include "common/QXString.h"

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <functional>
#include <memory>
#include <string>

// A further connection of a session to its server, for a big transfer in parts. It is
// made to the address the session's connection reached, is used only when the server
// shows the very key the session's user accepted (byte for byte), and logs in with the
// method the session's login got in with. It never asks the user anything.
//
// One thread uses it at a time (a lease from QXSFTPHelperPool); wake() may come from any
// thread. Its waits end early when the lessee's reason to give up holds, as the
// session's own do; an operation that times out or is abandoned breaks it.
class QXSFTPHelperConnection {
public:
    // What the session's connection and login were.
    struct Target {
        QXString address;
        int port = 0;
        std::string hostKey; // the key blob the session's user accepted
        int hostKeyType = 0;
        QXString user;
        QXSFTPAuth::Result how;
        std::string secret; // the password, or the key file's passphrase; else empty
        QXString agentSocket;
        // The server writes what arrives at any offset where it says (an upload's parts
        // arrive side by side), as OpenSSH's and AsyncSSH's servers do.
        bool writesAtOffsets = false;
    };
    using GiveUp = std::function<bool()>;

    explicit QXSFTPHelperConnection(const QXSFTPSettings& settings);
    ~QXSFTPHelperConnection();
    QXSFTPHelperConnection(const QXSFTPHelperConnection&) = delete;
    QXSFTPHelperConnection& operator=(const QXSFTPHelperConnection&) = delete;

    // Connects, checks the host key, logs in and starts SFTP; false with the reason.
    bool open(const Target& target, QXString& why);
    // The lessee's reason to give up waiting (null: none).
    void setGiveUp(GiveUp giveUp);
    void wake();
    bool broken() const { return m_bBroken; }

    // One libssh2 call on this connection, again while it would block, waiting on the
    // socket in between, bounded by limitMs (the no-progress limit when -1).
    int ioCall(const std::function<int()>& call, int limitMs = -1);
    LIBSSH2_SFTP_HANDLE* openFile(const std::string& path, unsigned long flags, long mode, int& error);
    // Sends a keepalive when one is due, so that an idle helper is not dropped on the way.
    void keepalive();
    int closeFile(LIBSSH2_SFTP_HANDLE* handle);

private:
    bool connectTcp(const QXString& address, int port);
    void breakConnection();

    const QXSFTPSettings m_settings;
    GiveUp m_giveUp;
    int m_nWakeFd = -1;
    int m_nSocket = -1;
    std::unique_ptr<QXSSHArena> m_arena; // outlives the session: freed by the destructor's end
    LIBSSH2_SESSION* m_pSession = nullptr;
    LIBSSH2_SFTP* m_pSFTP = nullptr;
    bool m_bBroken = false;
};
