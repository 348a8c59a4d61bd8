#pragma once

#include "IQXSFTPDelegate.h"
#include "IQXSFTPWorkItemDelegate.h"
#include "QXSFTPAuth.h"
#include "QXSFTPCodes.h"
#include "QXSFTPDelegateGate.h"
#include "QXSFTPHelperPool.h"
#include "QXSFTPIoLock.h"
#include "QXSFTPSettings.h"
#include "QXSFTPSocketWait.h"
#include "QXSFTPWorkItem.h"
#include "QXSSHArena.h"
#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"
#include "common/QXASQMTPool.h"
#include "common/QXStringArray.h"

#include <libssh2.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <libssh2_sftp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// One SFTP connection: a TCP socket, a non-blocking libssh2 session over it, the SFTP
// subsystem, and a pool of four workers for the queued commands.
//
// Threads: the immediate commands run on the caller's thread (inside the registry lock),
// queued commands on the workers. libssh2 is not safe for concurrent use of one session,
// so every libssh2 call runs under the session's I/O lock. libssh2 keeps the state of an
// SFTP operation that waits for its reply in the SFTP object, so an operation on the
// shared SFTP channel runs whole under the lock, waits included. Each worker opens an SFTP
// channel of its own on the same connection; an operation on it lets the lock go while
// it waits for the server (only then: not while libssh2 holds a half-sent packet), so the
// round trips of the four workers overlap. A server that refuses the extra channel leaves
// the worker on the shared one. No event is reported while the I/O lock is held.
//
// Waits end early: a command that is cancelled, or a session that is being closed, stops
// waiting for the I/O lock at once and gives an operation already under way a short grace
// to finish. An operation that times out or is abandoned leaves libssh2's state undefined,
// so the connection is then broken: its socket is shut down, every later operation fails
// at once, and the libssh2 objects are freed once no command can use them any more.
class QXSFTPSession : public IQXSFTPWorkItemDelegate {
public:
    QXSFTPSession(const QXString& name, IQXSFTPDelegate* delegate, const QXSFTPSettings& settings);
    ~QXSFTPSession() override;

    // Stops the running commands at their next step, waits for them, drops the queued
    // ones without running them, releases the connection, and lets no event through any
    // more. Not on one of the session's own workers (it waits for them). Once is enough;
    // a closed session never connects again.
    void close();
    // No event reaches the delegate any more once this returns.
    void detachDelegate();
    // Events from now on go to this delegate (a released session connected again).
    void setDelegate(IQXSFTPDelegate* delegate);

    const QXString& name() const { return m_sName; }

    // Connect, handshake and host-key check. False only when no TCP connection could be
    // made (the registry then forgets the session); handshake failures are events.
    bool connectServer(const QXString& host, int port);
    // Public key (agent, keyFile or the default keys), keyboard-interactive, password;
    // QXSFTPAuth tells the order. A lost connection is released.
    void loginSession(const QXString& userId, const QXString& password, const QXString& keyFile = QXString());
    bool answerHostKey(QXHostKeyAnswer answer);
    void doReleaseCon();
    // True while the connection is down (never made, failed, or released).
    bool isReleased();
    // True when the connection is up, logged in and SFTP started.
    bool isLoggedIn();

    // Resolves the host: every address in resolver order (IPv6 and IPv4).
    QXStringArray getValidAddress(const QXString& host);

    // Queued commands: the item id, or the empty text (with the refusal event) when the
    // session has no SFTP handle.
    QXString queueCommand(int cmd, const QXString& path1, const QXString& path2, bool flagA, bool flagB,
                          const QXString& path3 = QXString());
    bool cancelWorkItem(const QXString& itemId);

    // Immediate commands.
    bool renameRemote(const QXString& oldPath, const QXString& newPath);
    bool deleteRemoteFile(const QXString& path);
    bool makeRemoteDir(const QXString& path);
    // True when the whole path is a folder afterwards.
    bool makeRemoteDirs(const QXString& path);
    // True when the path opens as a file for reading or is a folder.
    bool existsRemotePath(const QXString& path);

    // Work items call these from the workers.
    void runCommand(QXSFTPWorkItem& item);
    void itemFinished(QXSFTPWorkItem* item);
    void onWorkItemEvent(const QXString& itemId, uint8_t workEvt, uint8_t status, uint8_t cmd, bool failed,
                         const char* json) override;

    bool isWorkerThread() const;
    // Sends a keepalive when one is due and the connection is not in use.
    void sendKeepalive();

private:

    void handshake();
    void checkHostKey();
    void sendConnEvent(uint8_t status, uint8_t cmd, const std::string& json = std::string());
    void sendSessionEvent(uint8_t cmd, uint8_t status, int errCode, const QXString& errMsg);
    Json::Value hostKeyInfo() const;
    void releaseLocked();

    // Log lines to the daily files; the path is composed only when logging is on.
    template <typename... Args>
    static void logFile(const char16_t* prefix, const char16_t* format, const Args&... args)
    {
        CQXLogMng& log = CQXLogMng::GetInstance();
        if (log.IsEnabled())
            log.LogFile(CQXDirMng::GetInstance().GetLogFilePath(prefix), format, args...);
    }

    // Runs one libssh2 call whole under the I/O lock (taken here unless the caller holds
    // it): again while it answers would-block, waiting on the socket in between. A wait
    // without progress for limitMs gives LIBSSH2_ERROR_TIMEOUT; a cancelled command or a
    // closing session gives LIBSSH2_ERROR_SOCKET_DISCONNECT, as does a broken connection
    // (the call is then not made). waitLine (may be null) is a debug line written before
    // each wait, with the code.
    int ioCall(const std::function<int()>& call, int limitMs, const char16_t* waitLine = nullptr);
    // The same for calls that give a pointer; error is libssh2's error when none came.
    void* ioOpen(const std::function<void*()>& call, int limitMs, int& error, const char16_t* waitLine = nullptr);
    // Waits until the socket is ready in the directions libssh2 is blocked on; false when
    // limitMs pass without that or the wait ends early (see above).
    bool waitSSH2Socket(int limitMs);
    using Wait = QXSFTPSocketWait::Result;
    using Clock = QXSFTPSocketWait::Clock;
    using TimePoint = QXSFTPSocketWait::TimePoint;
    // One wait of an operation; giveUpAt (max until a reason to give up is seen) is the
    // operation's, so that its grace is counted once.
    Wait waitSocket(int limitMs, TimePoint& giveUpAt);
    // Why a wait of this thread should end early: the command it runs for this session is
    // cancelled, or the session is closing.
    bool shouldGiveUp();
    // Under the I/O lock: whether the calling command may use the connection (not broken,
    // and for a worker the same connection its command started on).
    bool connectionUsable();
    // Under the I/O lock: marks the connection broken and shuts its socket down.
    void breakConnection(const char16_t* why);
    // Wakes every wait of the session to look at shouldGiveUp again.
    void wakeWaits();
    // An operation on a worker's own channel that waits without the I/O lock. It is
    // woken when another thread's libssh2 call queued data for its channel, opened its
    // window or ended it; one waiter at a time polls the socket for all of them.
    struct ReleasedWait {
        LIBSSH2_CHANNEL* channel = nullptr; // null once the connection is released
        unsigned long window = 0;           // the channel's send window when it began
        bool woken = false;
        bool pollTurn = false; // asked to take over the polling of the socket
        std::condition_variable changed;
    };
    // Under the I/O lock: enters the wait into the list (before the lock goes, so that no
    // read in between is missed).
    void enterReleased(ReleasedWait& wait);
    // Without the I/O lock, until woken, the socket is readable, or the limit or a reason
    // to give up; leaves the list.
    Wait waitReleased(ReleasedWait& wait, int limitMs, TimePoint& giveUpAt, int socket);
    // Under the I/O lock, after every libssh2 call: wakes the waits whose channel the call
    // served (read tells whether it read from the socket), and gives the polling to a
    // waiter when nobody polls.
    void afterCall(bool read);
    // Wakes every released wait (released is true when the connection goes away).
    void wakeReleased(bool released);
    // libssh2's socket reads and sends, counted on the calling thread; whether its last
    // send left a packet part-sent (libssh2 keeps the rest and refuses any other packet
    // until the same call sends it).
    static ssize_t countingRecv(int socket, void* buffer, size_t length, int flags, void** abstract);
    static ssize_t countingSend(int socket, const void* buffer, size_t length, int flags, void** abstract);
    static thread_local uint64_t t_nReceived;
    static thread_local uint64_t t_nSent;
    static thread_local bool t_bSendShort;
    // Under the I/O lock, after a libssh2 call that may have sent (sentBefore: t_nSent
    // before it): keeps whether a packet is left part-sent.
    void noteSends(uint64_t sentBefore);
    // Under the I/O lock: the SFTP object the calling thread's operations use (its worker's
    // own, else the shared one; null without a connection), and whether it is its own.
    LIBSSH2_SFTP* sftpLocked();
    bool ownChannelLocked();
    // Opens the calling worker's own SFTP channel once per connection (again after one
    // was retired).
    void openWorkerChannel();
    // Under the I/O lock: a cancelled command abandoned an operation on its worker's own
    // channel. Only that channel's state is undefined (nothing was half sent), so the
    // connection stays; the channel is closed with the connection, and the command makes
    // no libssh2 call any more.
    void retireWorkerChannel();
    // The command a worker runs, and the connection it started on.
    static thread_local QXSFTPWorkItem* t_pItem;
    static thread_local uint64_t t_nItemGeneration;
    static thread_local int t_nWorker; // the worker's index in its session's pool, -1 elsewhere
    static thread_local bool t_bChannelRetired; // the running command's own channel was retired

    // A listing is written as it is read: the event text, entry by entry, in the order
    // and form a document of it would be written in.
    struct ListState {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer{text};
        struct {
            int64_t files = 0;
            int64_t dirs = 0;
            int64_t bytes = 0;
        } counters;
        bool cancelled = false;
    };
    // The entries of one folder read from libssh2 and not yet written. The names of one
    // reply of the server are read in a row, and written while the server prepares the
    // next reply.
    struct ListBatch {
        struct Entry {
            size_t at = 0; // in names
            size_t length = 0;
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
        };
        std::vector<char> names; // one after another
        size_t used = 0;         // bytes of names in use
        std::vector<Entry> entries;
        size_t written = 0; // entries handled
        std::vector<char> longEntry; // only while there is a log
    };

    bool hasSftp();
    bool isRemoteDir(const QXString& path);
    QXString errorReason(int rc);
    // An immediate command: one libssh2 call and its one session event.
    bool immediate(uint8_t cmd, const std::function<int()>& call, const char16_t* waitLine, const QXString& notInit,
                   const QXString& success, const QXString& failure);
    LIBSSH2_SFTP_HANDLE* openHandle(const QXString& path, unsigned long flags, long mode, int type, int& error);
    LIBSSH2_SFTP_HANDLE* openHandle(const std::string& utf8Path, unsigned long flags, long mode, int type, int& error);
    // One entry; atEnd tells the end of the folder apart from an entry with an empty name.
    int readDir(LIBSSH2_SFTP_HANDLE* handle, std::vector<char>& name, std::vector<char>& longEntry,
                LIBSSH2_SFTP_ATTRIBUTES& attrs, bool& atEnd);
    void reportUnsafeName(QXSFTPWorkItem& item, const std::string& dir, const std::string& name);
    int closeHandle(LIBSSH2_SFTP_HANDLE* handle);
    bool listLevel(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state);
    int readListBatch(LIBSSH2_SFTP_HANDLE* handle, QXSFTPWorkItem& item, const std::string& path, int depth,
                      ListState& state, ListBatch& batch, bool& atEnd);
    void writeListBatch(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state, ListBatch& batch,
                        bool mayReport);
    bool writeListed(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state, const std::string& raw,
                     const LIBSSH2_SFTP_ATTRIBUTES& attrs, bool mayReport);
    bool deleteLevel(QXSFTPWorkItem& item, const std::string& path, int depth, bool& removed);
    void reportCancel(QXSFTPWorkItem& item);
    void reportTransferFailure(QXSFTPWorkItem& item, int rc, int code, const QXString& text);
    void finishTransfer(QXSFTPWorkItem& item, bool failed, int closeRc, int closeCode, const QXString& closeText,
                        const QXString& success);
    LIBSSH2_SFTP_HANDLE* openForTransfer(QXSFTPWorkItem& item, const QXString& path, unsigned long flags, long mode,
                                         int failCode, const QXString& failText);
    int fileSize(LIBSSH2_SFTP_HANDLE* handle, int64_t& size);
    // Half the buffer of an upload of length bytes: the server's channel window, bounded.
    size_t uploadHalf(uint64_t length);
    // Writes len bytes at offset of the local file.
    using WriteAt = std::function<bool(const char* data, size_t len, uint64_t offset)>;
    // Reads up to len bytes at offset of the local file: the count, 0 at its end, -1.
    using ReadAt = std::function<ssize_t(char* buf, size_t len, uint64_t offset)>;
    // Records or reports a transfer's failure (libssh2's result, error code, text).
    using TransferFail = std::function<void(int rc, int code, const QXString& text)>;
    // Uploads [from, to) of the local file through handle, keeping the server's channel
    // window full, while going() holds; whole: a file that ends inside the range is a
    // failure (else what it holds is sent). onAcked gets the offset acknowledged so far
    // and where the data ends. False after a failure (given to fail).
    bool uploadRange(LIBSSH2_SFTP_HANDLE* handle, const ReadAt& read, uint64_t from,
                     uint64_t to, bool whole, const std::function<bool()>& going, const TransferFail& fail,
                     const std::function<void(uint64_t acked, uint64_t end)>& onAcked);
    // Whether an upload of size bytes goes in parts: the server takes writes at offsets.
    bool uploadsInParts(int64_t size);
    // The upload's counterpart of downloadInParts; handle is open (and truncated).
    bool uploadInParts(QXSFTPWorkItem& item, LIBSSH2_SFTP_HANDLE* handle, uint64_t size, const ReadAt& read);
    // Whether a download of size bytes is fetched in parts.
    bool downloadsInParts(int64_t size);
    // Fetches the remote file (open as handle, size bytes) in parts, this thread's over
    // handle, the others' over helper connections; without a helper this thread fetches
    // every part. Reports progress and a failure itself; true when all arrived (or the
    // item was cancelled: the caller tells).
    bool downloadInParts(QXSFTPWorkItem& item, LIBSSH2_SFTP_HANDLE* handle, uint64_t size, const WriteAt& write);
    // Remembers how this login got in, for helper connections.
    void rememberLogin(const QXString& userId, const QXString& secret, const QXSFTPAuth::Result& result);

    // Commands run by workers.
    void cmdListDir(QXSFTPWorkItem& item);
    void cmdUpload(QXSFTPWorkItem& item);
    void cmdDownload(QXSFTPWorkItem& item);
    void cmdRemoteCopy(QXSFTPWorkItem& item);
    void cmdDeleteDir(QXSFTPWorkItem& item);

    const QXString m_sName;
    QXSFTPDelegateGate m_gate;
    const QXSFTPSettings m_settings;
    // Connect, host-key answer and login of one session run one at a time (re-entered
    // by a delegate that logs in from inside the connect event).
    std::recursive_mutex m_lifeLock;
    QXString m_sHost; // with the port, set under the life lock
    int m_nPort = 0;
    QXString m_sAddress; // the address the connection reached, under the life lock

    QXSFTPIoLock m_ioLock; // guards everything below up to the pool
    int m_nSocket = -1;
    bool m_bBroken = false;
    // Read without the I/O lock, so that requests and queries never wait for it.
    std::atomic<bool> m_bReleased{true};   // no usable connection
    std::atomic<bool> m_bSftpReady{false}; // logged in, SFTP started, not broken
    std::atomic<uint64_t> m_nGeneration{0}; // counts connections, so a command never uses a later one
    std::unique_ptr<QXSSHArena> m_arena; // all the connection's libssh2 memory, freed after the session
    LIBSSH2_SESSION* m_pSession = nullptr;
    LIBSSH2_SFTP* m_pSFTP = nullptr;
    struct WorkerChannel {
        LIBSSH2_SFTP* sftp = nullptr;
        bool refused = false; // this connection gave none: the shared one is used
        // Set without the I/O lock by a cancelled command that could not take it back;
        // the worker retires the channel before its next command.
        std::atomic<bool> retire{false};
    };
    WorkerChannel m_workerChannels[QXASQMTPool<QXSFTPWorkItem*>::kWorkers];
    std::vector<LIBSSH2_SFTP*> m_retiredChannels; // closed with the connection
    bool m_bSendPending = false; // libssh2 holds a part-sent packet
    // An operation abandoned without the I/O lock: the connection of this generation is
    // broken by the next thread that takes the lock.
    std::atomic<uint64_t> m_nAbandonedGeneration{UINT64_MAX};
    std::string m_hostKey;                    // the server's key blob and type, for "remember"
    int m_nHostKeyType = 0;
    QXString m_sFingerprint;                  // SHA256:base64
    QXString m_sKnownHostsFile;               // where a changed key was stored
    bool m_bConnected = false;
    bool m_bHostKeyAccepted = false;
    std::unique_ptr<QXSFTPAuth> m_auth;       // the login's state, for one connection
    QXSFTPHelperPool m_helpers;               // further connections for big transfers

    std::atomic<bool> m_bClosed{false};
    int m_nWakeFd = -1; // an eventfd polled with the socket; written to end waits early
    // Operations waiting without the I/O lock: one of them polls the socket, the others
    // sleep until a call serves their channel.
    std::mutex m_readLock;
    std::list<ReleasedWait*> m_released;
    bool m_bPolling = false;
    int m_nReadWakeFd = -1; // wakes the polling one: its channel was served, or a reason to give up
    std::mutex m_itemsLock;
    std::list<QXSFTPWorkItem*> m_items; // queued or running
    std::unique_ptr<QXASQMTPool<QXSFTPWorkItem*>> m_pool;
};
