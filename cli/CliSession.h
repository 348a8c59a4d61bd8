#pragma once

#include "CliListingNames.h"
#include "sftp/IQXSFTPDelegate.h"
#include "sftp/QXSFTPClient.h"

#include <rapidjson/document.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Drives one engine session synchronously: each call returns once the engine has given
// the command's result. Queued commands report on the engine's workers; their events
// are kept by item id, because a quick command may start and end before its id has
// reached the caller.
class CliSession : public IQXSFTPDelegate {
public:
    enum class ConnectResult { Connected, TcpFailed, SshFailed, HostKeyUnknown, HostKeyChanged, HostKeyRejected };
    // NeedPassphrase: a key file needs its passphrase; the next login's password is it.
    // KeysRefused: the server takes no password, and no key got in.
    enum class LoginResult { LoggedIn, WrongPassword, NeedPassphrase, KeysRefused, NotConnected, SftpFailed };

    // What the connect events told about the server's key.
    struct HostKey {
        std::string host;
        int port = 0;
        std::string keyType;
        std::string fingerprint;
        std::string knownHostsFile; // where the stored key of a changed one is
    };

    // An event text parsed in place: the document's strings point into the text.
    struct Event {
        std::vector<char> text;
        rapidjson::Document doc;
    };

    // The result of a command; errors are "[code] message" lines from the engine.
    struct Outcome {
        bool ok = false;
        std::vector<std::string> errors;
        // A listing's event, parsed once on arrival; its "info" member is the listing document.
        std::shared_ptr<const Event> listing;
        const rapidjson::Value* info() const { return listing ? &listing->doc["info"] : nullptr; }
        // Instead, for a listing asked for its names only.
        std::shared_ptr<const CliListingNames> names;
    };

    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    explicit CliSession(const QXSFTPSettings& settings);
    ~CliSession() override;
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    ConnectResult connect(const std::string& host, int port);
    ConnectResult answerHostKey(QXHostKeyAnswer answer);
    const HostKey& hostKey() const { return m_hostKey; }
    // keyFile: the key to try (empty: the default keys). askedKey: the key whose
    // passphrase is needed, with NeedPassphrase.
    LoginResult login(const std::string& user, const std::string& password, const std::string& keyFile,
                      std::string* askedKey);

    // namesOnly: the outcome carries the top folder's names, not the document.
    Outcome list(const std::string& path, bool recursive, bool includeDotNames, bool namesOnly = false);
    Outcome upload(const std::string& local, const std::string& remote, const Progress& progress);
    Outcome download(const std::string& remote, const std::string& local, const Progress& progress);
    Outcome copy(const std::string& source, const std::string& dest, const Progress& progress);
    Outcome removeTree(const std::string& path);
    Outcome rename(const std::string& oldPath, const std::string& newPath);
    Outcome removeFile(const std::string& path);
    Outcome makeDir(const std::string& path);
    Outcome makeDirs(const std::string& path);
    bool exists(const std::string& path);

    // Transfers that run side by side on the session's workers: start gives the item id
    // (empty, with the refusal in refused, when it was not queued); waitAny returns one
    // of ids that has ended; take gives its outcome.
    std::string startUpload(const std::string& local, const std::string& remote, Outcome& refused);
    std::string startDownload(const std::string& remote, const std::string& local, Outcome& refused);
    std::string waitAny(const std::vector<std::string>& ids);
    Outcome take(const std::string& id);

    // Asks the running queued commands to stop (from another thread, e.g. on Ctrl-C);
    // false when none runs. From then on cancelled() is true.
    bool cancelRunning();
    bool cancelled() const { return m_bCancelled; }

    void onSFTPRecvData(uint8_t ucStatus, uint8_t ucCmd, uint8_t ucWorkEvt, const char* sJsonParam,
                        const void* pData, uint32_t nRecvLen) override;

private:
    struct ItemState {
        bool ended = false;
        bool failed = false;
        std::vector<std::string> errors;
        std::shared_ptr<const Event> listing;
        std::shared_ptr<const CliListingNames> names;
    };
    struct SessionEvent {
        uint8_t status = 0;
        uint8_t cmd = 0;
        std::string json;
    };

    Outcome runQueued(const std::function<QXString()>& queue, const Progress& progress);
    std::string startQueued(const std::function<QXString()>& queue, Outcome& refused);
    Outcome runImmediate(const std::function<bool()>& call);
    ConnectResult connectResult();
    void onWorkEvent(uint8_t status, uint8_t workEvt, const char* json);
    void onListingNames(const char* json);
    static std::string errorLine(const std::string& json);

    std::unique_ptr<QXSFTPClient> m_client;
    const QXString m_sName;
    HostKey m_hostKey;

    std::mutex m_lock; // guards what follows
    std::condition_variable m_changed;
    std::map<std::string, ItemState> m_items;
    std::vector<SessionEvent> m_sessionEvents;
    std::set<std::string> m_running;
    std::atomic<bool> m_bCancelled{false};
    // Set before a queued command is pushed and cleared after its end, so the workers
    // read it without the lock.
    Progress m_progress;
    bool m_bNamesOnly = false; // the same for a listing's names

};
