#pragma once

#include "IQXSessionFrameView.h"
#include "QXFrameState.h"
#include "QXPromptQueue.h"

#include "app/SessionInfo.h"
#include "common/QXString.h"

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <string>

class CEnvMng;
class IQXSessionTransfers;
class QXEngineCallThread;
class QXSFTPClient;
class QXSFTPEventProxy;

// The controller of one session window: connects and logs in through the engine (off the
// window's thread), asks about host keys, passwords and network errors, turns engine
// events into what the panes show, routes the panes' requests and saves the window's
// state when it closes. Engine events arrive as posted events through its proxy and are
// all handled on the window's thread; the steps that the event table names as
// notifications are posted to itself with their codes.
class CSessionController : public QObject {
    Q_OBJECT
public:
    // The record is copied: the window keeps its own. `env` may be null (nothing saved).
    CSessionController(const SessionInfo& info, QXSFTPClient& client, CEnvMng* env, IQXSessionFrameView& view,
                       QObject* parent = nullptr);
    // Hands the engine session to the call thread for release when Close did not.
    ~CSessionController() override;

    void SetTransfers(IQXSessionTransfers* transfers) { m_pTransfers = transfers; }

    // Starts connecting; the outcome arrives as events. Does nothing while a connect runs
    // or after Close.
    void ConnectSession();
    // Requests the panes route to the controller: "upload", "download", "delfolder",
    // "remotecopy". `json` may be null.
    void OnRequest(const QXString& type, const QXString& subType, const std::string* json);
    // "FrameName" the session identifier; "clipboard" "true" or "false"; else "".
    QXString GetFrameInfo(const QXString& key) const;
    // Closing: events from now on are ignored, prompts not shown yet are dropped, the
    // state is written to "session.ini" at once, and the engine session is released on
    // the call thread.
    void Close(const QXFrameState& state);
    // A message box with OK, behind the prompts already waiting.
    void ShowMessage(const QXString& text);
    // Runs `call` on the window's engine-call thread, behind the connect and login calls,
    // and then `then` with its result on the window's thread. False once the window
    // closes (nothing runs); `then` is dropped when the window goes before the call ends.
    bool RunEngineCall(std::function<int()> call, std::function<void(int)> then);

    const SessionInfo& Info() const { return m_info; }
    const QXString& FrameName() const { return m_sFrameName; }
    bool IsLoggedIn() const { return m_bLogin; }
    bool IsClosing() const { return m_bClosing; }
    bool IsConnecting() const { return m_bConnecting; }
    // Prompts waiting behind the shown one.
    size_t PendingPrompts() const { return m_prompts.Pending(); }

protected:
    bool event(QEvent* event) override;

private:
    void OnEngineEvent(uint8_t status, uint8_t cmd, uint8_t workEvt, const std::string& json);
    void OnConnectResult(bool connected);
    void OnFrameNotify(int32_t code, int64_t argument);
    void PostNotify(int32_t code, int64_t argument);
    void DoLogin(bool first);
    void Login(const QXString& userId, const QXString& password);
    void Reconnect();
    void AskHostKey(const std::string& json);
    void WarnChangedHostKey(const std::string& json);
    void AskNetworkQuestion();
    void ReportError(const std::string& json);
    void Prompt(QXSessionPrompt::Kind kind, const QXString& text, std::function<void(int)> then = nullptr);
    void RequestClose();

    SessionInfo m_info;
    QXString m_sFrameName;
    QXSFTPClient& m_client;
    CEnvMng* m_pEnv;
    IQXSessionFrameView& m_view;
    IQXSessionTransfers* m_pTransfers = nullptr;
    std::shared_ptr<QXSFTPEventProxy> m_proxy;
    std::unique_ptr<QXEngineCallThread> m_calls;
    QXPromptQueue m_prompts;

    bool m_bLogin = false;
    bool m_bClosing = false;
    bool m_bConnecting = false;
    bool m_bConnectFailed = false; // a failed connect event came during the running connect
    bool m_bNeedPassphrase = false; // the last refusal asked for a key file's passphrase
    QXString m_sPassphraseKey;
    QXString m_sClipboard;
    std::set<QXString> m_pendingDeletes; // folder tree deletions that hold a wait cursor
};
