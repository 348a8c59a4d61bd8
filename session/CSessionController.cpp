/*
 * Drives one session's connection. Engine calls run on a QXEngineCallThread, and their results and
 * the engine's events return as Qt events posted through the shared QXSFTPEventProxy and handled
 * in event() on the controller's thread. QXSessionEventTable sorts engine events into actions.
 * These update the view's connection state, post frame notifications back to the controller, route
 * listings to the transfer handler or the remote pane, or queue prompts, which m_prompts shows one
 * after another. m_bClosing, set once by Close or the destructor, turns later events, replies and
 * prompt answers into no-ops.
 */
#include "CSessionController.h"

#include "IQXSessionTransfers.h"
#include "QXConnectResultEvent.h"
#include "QXEngineCallThread.h"
#include "QXEngineReplyEvent.h"
#include "QXEngineEvent.h"
#include "QXFrameNotifyEvent.h"
#include "QXJsonMember.h"
#include "QXSFTPEventProxy.h"
#include "QXSessionEventTable.h"
#include "QXSessionLog.h"

#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "common/CQXLogMng.h"
#include "sftp/QXSFTPClient.h"
#include "sftp/QXSFTPEventText.h"

#include <QCoreApplication>
#include <QPointer>

#include <libssh2.h>

namespace {

using Action = QXSessionEventTable::Action;

} // namespace

CSessionController::CSessionController(const SessionInfo& info, QXSFTPClient& client, CEnvMng* env,
                                       IQXSessionFrameView& view, QObject* parent)
    : QObject(parent), m_info(info), m_sFrameName(info.m_strSessionId), m_client(client), m_pEnv(env), m_view(view),
      m_proxy(std::make_shared<QXSFTPEventProxy>(this)), m_calls(std::make_unique<QXEngineCallThread>())
{
}

CSessionController::~CSessionController()
{
    // Detaching first stops the proxy from posting to this object. The disconnect is retired to
    // the call thread only if Close has not already done it.
    m_proxy->Detach();
    if (!m_bClosing) {
        m_bClosing = true;
        QXSFTPClient* client = &m_client;
        m_calls->Retire([client, name = m_sFrameName, proxy = m_proxy] { client->disconnectSession(name); });
    }
}

void CSessionController::ConnectSession()
{
    if (m_bClosing || m_bConnecting)
        return;
    CQXLogMng::GetInstance().LogDebug(u"SessionFrame ConnectSession[%s][%d]", m_info.m_strHost, m_info.m_nPort);
    // m_bConnecting blocks a second connect until the result arrives, and it makes a failure event
    // during the call wait for that result.
    m_bConnecting = true;
    m_bConnectFailed = false;
    m_bLogin = false;
    m_view.SetConnectState(IQXSessionFrameView::ConnectState::Connecting);
    QXSFTPClient* client = &m_client;
    // The blocking connect runs on the call thread, and its result returns as a connect-result
    // event handled by OnConnectResult.
    m_calls->Post([client, name = m_sFrameName, host = m_info.m_strHost, port = m_info.m_nPort, proxy = m_proxy] {
        proxy->PostConnectResult(client->connectSession(name, host, port, proxy.get()));
    });
}

void CSessionController::Reconnect()
{
    if (m_bClosing || m_bConnecting)
        return;
    // A fresh engine session: the old one may still be connected at the TCP level with
    // its login refused for good.
    QXSFTPClient* client = &m_client;
    // The disconnect is posted ahead of the connect that ConnectSession posts.
    m_calls->Post([client, name = m_sFrameName] { client->disconnectSession(name); });
    ConnectSession();
}

bool CSessionController::event(QEvent* event)
{
    if (event->type() == QXEngineEvent::EventType()) {
        auto* e = static_cast<QXEngineEvent*>(event);
        OnEngineEvent(e->m_ucStatus, e->m_ucCmd, e->m_ucWorkEvt, e->m_sJson);
        return true;
    }
    if (event->type() == QXConnectResultEvent::EventType()) {
        OnConnectResult(static_cast<QXConnectResultEvent*>(event)->m_bConnected);
        return true;
    }
    if (event->type() == QXEngineReplyEvent::EventType()) {
        // RunEngineCall replies run here on the controller's thread, except once closing has
        // begun.
        if (!m_bClosing)
            static_cast<QXEngineReplyEvent*>(event)->m_reply();
        return true;
    }
    if (event->type() == QXFrameNotifyEvent::EventType()) {
        auto* e = static_cast<QXFrameNotifyEvent*>(event);
        if (!m_bClosing)
            OnFrameNotify(e->m_nCode, e->m_nArgument);
        return true;
    }
    return QObject::event(event);
}

void CSessionController::PostNotify(int32_t code, int64_t argument)
{
    // Notifications are posted, not called, so they run only after the current handler has
    // returned.
    QCoreApplication::postEvent(this, new QXFrameNotifyEvent(code, argument));
}

void CSessionController::OnEngineEvent(uint8_t status, uint8_t cmd, uint8_t workEvt, const std::string& json)
{
    if (m_bClosing)
        return;
    // A listing's text runs to megabytes: it is converted for the log only when logging is on.
    if (CQXLogMng& log = CQXLogMng::GetInstance(); log.IsEnabled())
        log.LogDebug(u"onSFTPRecvData [ucStatus=%d][ucCmd=%d][ucWorkEvt=%d][sJsonParam=^%s^][nRecvLen=%d]", status, cmd,
                     workEvt, QXString::FromUtf8(json), 0);
    switch (QXSessionEventTable::Decide(status, cmd, workEvt)) {
    case Action::None:
        break;
    case Action::LoginStep:
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::LoggingIn);
        PostNotify(QXFrameNotifyEvent::Login, 0);
        break;
    case Action::ConnectFailed:
        if (m_bConnecting)
            m_bConnectFailed = true; // asked once the connect call has returned
        else
            PostNotify(QXFrameNotifyEvent::NetworkError, 0);
        break;
    case Action::HostKeyUnknown:
        AskHostKey(json);
        break;
    case Action::HostKeyChanged:
        WarnChangedHostKey(json);
        break;
    case Action::HostKeyRejected:
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        RequestClose();
        break;
    case Action::LoginSucceeded:
        QXSessionLog::File(u"SFTP Login Success.");
        m_bLogin = true;
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::LoggedIn);
        PostNotify(QXFrameNotifyEvent::RemotePane, 0);
        break;
    case Action::LoginRejected: {
        QXSessionLog::File(u"SFTP Login Failed!!");
        m_bLogin = false;
        Json::Value doc;
        QXSFTPEventText::Parse(json, doc);
        // A key file that needs its passphrase is not a refused password.
        m_sPassphraseKey = QXJsonMember::Text(doc, "reason") == u"passphrase" ? QXJsonMember::Text(doc, "keyfile") : QXString();
        m_bNeedPassphrase = QXJsonMember::Text(doc, "reason") == u"passphrase";
        PostNotify(QXFrameNotifyEvent::Login, 1);
        break;
    }
    case Action::LoginLost:
        // Not a wrong password: the engine released the connection, a retry connects anew.
        m_bLogin = false;
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        AskNetworkQuestion();
        break;
    case Action::LoginIncomplete:
        m_bLogin = false;
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        Prompt(QXSessionPrompt::Kind::Message, QXString::Format(u"[%d] SFTP login could not be completed.", status));
        AskNetworkQuestion();
        break;
    case Action::ListingResult: {
        Json::Value doc;
        if (!QXSFTPEventText::Parse(json, doc)) {
            QXSessionLog::File(u"DirList Json Read Failed");
            break;
        }
        if (m_pTransfers && m_pTransfers->OnListing(QXJsonMember::Text(doc, "itemid"), json))
            break;
        m_view.RouteRequest(1, u"disppath", u"", &json);
        break;
    }
    case Action::ListingEnd:
        if (m_pTransfers) {
            Json::Value doc;
            QXSFTPEventText::Parse(json, doc);
            m_pTransfers->OnListingEnd(QXJsonMember::Text(doc, "itemid"));
        }
        break;
    case Action::ErrorReport:
        ReportError(json);
        break;
    case Action::TransferEvent:
        if (m_pTransfers)
            m_pTransfers->OnTransferEvent(status, cmd, workEvt, json);
        break;
    case Action::RemoteRefresh:
        PostNotify(QXFrameNotifyEvent::RemotePane, 1);
        break;
    case Action::DeleteDirEnd: {
        Json::Value doc;
        QXSFTPEventText::Parse(json, doc);
        // EndWait runs only for a deletion that started a wait in OnRequest; the remote pane is
        // refreshed either way.
        if (m_pendingDeletes.erase(QXJsonMember::Text(doc, "itemid")) > 0)
            m_view.EndWait();
        PostNotify(QXFrameNotifyEvent::RemotePane, 1);
        break;
    }
    }
}

void CSessionController::OnConnectResult(bool connected)
{
    m_bConnecting = false;
    if (m_bClosing)
        return;
    // A connect-failed event that came during the call is reported here, after the result. Both
    // branches can run, giving a message and then the network question.
    const bool failedEvent = m_bConnectFailed;
    m_bConnectFailed = false;
    if (!connected) {
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        Prompt(QXSessionPrompt::Kind::Message,
               QXString::Format(u"Connect Error [%s:%d].", m_info.m_strHost, m_info.m_nPort));
    }
    if (failedEvent) {
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        PostNotify(QXFrameNotifyEvent::NetworkError, 0);
    }
}

void CSessionController::OnFrameNotify(int32_t code, int64_t argument)
{
    switch (code) {
    case QXFrameNotifyEvent::Login:
        // Argument 1 marks a refused login, so login is asked again; otherwise the stored
        // credentials are used.
        DoLogin(argument != 1);
        break;
    case QXFrameNotifyEvent::RemotePane:
        // Argument 1 refreshes the current remote folder; any other value sets the start folder.
        m_view.RouteRequest(1, argument != 1 ? u"initpath" : u"refresh", u"", nullptr);
        break;
    case QXFrameNotifyEvent::StartUpload:
    case QXFrameNotifyEvent::StartDownload:
        if (m_pTransfers)
            m_pTransfers->OnStartBatch(code, argument);
        break;
    case QXFrameNotifyEvent::LocalRefresh:
        m_view.RouteRequest(0, u"refresh", u"", nullptr);
        break;
    case QXFrameNotifyEvent::NetworkError:
        // Behind whatever is shown now, so it never opens inside another box.
        AskNetworkQuestion();
        break;
    default:
        break;
    }
}

void CSessionController::AskNetworkQuestion()
{
    const QXString text = QXString::Format(
        u"\"%s:%d\" Network error.\nCheck the network status and connection information.\nWould you like to try again?",
        m_info.m_strHost, m_info.m_nPort);
    // Yes reconnects with a fresh engine session, and any other answer closes the window.
    Prompt(QXSessionPrompt::Kind::YesNo, text, [this](int answer) {
        if (answer == QXSessionPrompt::Yes)
            Reconnect();
        else
            RequestClose();
    });
}

void CSessionController::DoLogin(bool first)
{
    // After a refusal, the stored password is dropped unless a passphrase was the reason. A
    // message is queued and then the login dialog, each waiting for the one before.
    if (!first && !m_bLogin) {
        if (m_bNeedPassphrase) {
            Prompt(QXSessionPrompt::Kind::Message,
                   QXString::Format(u"The key file \"%s\" needs its passphrase.\nEnter it as the password.",
                                    m_sPassphraseKey));
        } else {
            m_info.m_bSavePassword = false;
            m_info.m_strPassword = QXString();
            Prompt(QXSessionPrompt::Kind::Message,
                   u"The password is not correct.\nIf you have saved your password, please change it in Settings.");
        }
        // The QPointer lets the dialog's callback notice that the controller was deleted while the
        // dialog was open.
        QPointer<CSessionController> self(this);
        m_prompts.Push([this, self](std::function<void()> done) {
            m_view.AskLogin(true, m_info.m_strUserId,
                            [self, done](bool ok, const QXString& userId, const QXString& password) {
                                if (!self || self->m_bClosing)
                                    return;
                                if (ok) {
                                    // Kept (scrambled, in memory only) for a reconnect's login.
                                    self->m_info.m_strUserId = userId;
                                    self->m_info.m_strPassword = QXPasswordScrambler::Encrypt(
                                        QXPasswordScrambler::DeriveKey(self->m_sFrameName), password);
                                    self->Login(userId, password);
                                } else {
                                    self->RequestClose();
                                }
                                done();
                            });
        });
        return;
    }
    const QXString key = QXPasswordScrambler::DeriveKey(m_sFrameName);
    // The first login decrypts the stored password with the key derived from the session
    // identifier.
    Login(m_info.m_strUserId, QXPasswordScrambler::Decrypt(key, m_info.m_strPassword));
}

void CSessionController::Login(const QXString& userId, const QXString& password)
{
    m_view.SetConnectState(IQXSessionFrameView::ConnectState::LoggingIn);
    QXSFTPClient* client = &m_client;
    // The lambda captures copies, so the call thread never reads the controller's members.
    m_calls->Post([client, name = m_sFrameName, userId, password, keyFile = m_info.m_strKeyFile] {
        client->loginSession(name, userId, password, keyFile);
    });
}

void CSessionController::AskHostKey(const std::string& json)
{
    Json::Value doc;
    QXSFTPEventText::Parse(json, doc);
    m_view.SetConnectState(IQXSessionFrameView::ConnectState::HostKeyQuestion);
    const QXString text = QXString::Format(
        u"The host key of \"%s:%d\" is not known.\n\n%s key fingerprint:\n%s\n\n"
        u"Accept it only if you know it is the server's key.",
        QXJsonMember::Text(doc, "host"), QXJsonMember::Int(doc, "port"), QXJsonMember::Text(doc, "keytype"), QXJsonMember::Text(doc, "fingerprint"));
    Prompt(QXSessionPrompt::Kind::HostKey, text, [this](int answer) {
        // Any answer other than the two accept choices rejects the key, and the reply is sent from
        // the call thread.
        const QXHostKeyAnswer reply = answer == QXSessionPrompt::AcceptAndRemember ? QXHostKeyAnswer::AcceptAndRemember
                                    : answer == QXSessionPrompt::AcceptOnce         ? QXHostKeyAnswer::AcceptOnce
                                                                                    : QXHostKeyAnswer::Reject;
        QXSFTPClient* client = &m_client;
        m_calls->Post([client, name = m_sFrameName, reply] { client->answerHostKey(name, reply); });
    });
}

void CSessionController::WarnChangedHostKey(const std::string& json)
{
    Json::Value doc;
    QXSFTPEventText::Parse(json, doc);
    const QXString host = QXJsonMember::Text(doc, "host");
    const int port = QXJsonMember::Int(doc, "port");
    // The entry as known_hosts names the host.
    const QXString entry = port == 22 ? host : QXString::Format(u"[%s]:%d", host, port);
    m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
    const QXString text = QXString::Format(
        u"WARNING: the host key of \"%s:%d\" has changed!\n\n"
        u"The server sent a %s key with the fingerprint\n%s\n"
        u"but another key is stored for %s in\n%s\n\n"
        u"Someone may be intercepting the connection, so it was closed. If the server's key "
        u"was changed on purpose, remove the old entry for %s from that file and connect again.",
        host, port, QXJsonMember::Text(doc, "keytype"), QXJsonMember::Text(doc, "fingerprint"), entry, QXJsonMember::Text(doc, "knownhosts"), entry);
    Prompt(QXSessionPrompt::Kind::Warning, text, [this](int) { RequestClose(); });
}

void CSessionController::ReportError(const std::string& json)
{
    Json::Value doc;
    if (!QXSFTPEventText::Parse(json, doc))
        QXSessionLog::File(u"DirList Json Read Failed");
    const QXString text = QXString::Format(u"[%s] %s", QXJsonMember::Text(doc, "errcode"), QXJsonMember::Text(doc, "errmsg"));
    QXSessionLog::File(u"%s", text);
    Prompt(QXSessionPrompt::Kind::Message, text);
    // A command that failed because the connection is gone: offer to connect again, once.
    // The engine keeps such a session registered, so libssh2's socket errors tell too.
    const QXString code = QXJsonMember::Text(doc, "errcode");
    // The error code is text in the JSON, so libssh2's socket error constants are formatted for
    // the comparison.
    const bool socketGone = code == QXString::Format(u"%d", LIBSSH2_ERROR_SOCKET_RECV) ||
                            code == QXString::Format(u"%d", LIBSSH2_ERROR_SOCKET_SEND) ||
                            code == QXString::Format(u"%d", LIBSSH2_ERROR_SOCKET_DISCONNECT);
    // Only a logged-in session that is not connecting asks. m_bLogin is cleared first, so later
    // errors from the same loss do not ask again.
    if (m_bLogin && !m_bConnecting && (socketGone || !m_client.isLoggedIn(m_sFrameName))) {
        m_bLogin = false;
        m_view.SetConnectState(IQXSessionFrameView::ConnectState::NotConnected);
        AskNetworkQuestion();
    }
}

void CSessionController::Prompt(QXSessionPrompt::Kind kind, const QXString& text, std::function<void(int)> then)
{
    QPointer<CSessionController> self(this);
    // The prompt is queued, and calling done lets the next one show. Once closing has begun, the
    // answer is dropped and done is not called.
    m_prompts.Push([this, self, kind, text, then = std::move(then)](std::function<void()> done) {
        m_view.ShowPrompt(QXSessionPrompt{kind, text}, [self, then, done](int answer) {
            if (!self || self->m_bClosing)
                return;
            if (then)
                then(answer);
            done();
        });
    });
}

bool CSessionController::RunEngineCall(std::function<int()> call, std::function<void(int)> then)
{
    if (m_bClosing)
        return false;
    // The return value tells whether the call was queued. The result is posted back through the
    // proxy and handed to then in event().
    return m_calls->Post([call = std::move(call), then = std::move(then), proxy = m_proxy] {
        const int result = call();
        proxy->PostReply([then, result] { then(result); });
    });
}

void CSessionController::ShowMessage(const QXString& text)
{
    if (!m_bClosing)
        Prompt(QXSessionPrompt::Kind::Message, text);
}

void CSessionController::RequestClose()
{
    if (!m_bClosing)
        m_view.CloseWindow();
}

void CSessionController::OnRequest(const QXString& type, const QXString& subType, const std::string* json)
{
    if (m_bClosing)
        return;
    // A null document is treated as empty text.
    const std::string text = json ? *json : std::string();
    if (type == u"upload") {
        if (m_pTransfers)
            m_pTransfers->OnRequest(type, subType, text);
    } else if (type == u"download") {
        if (subType == u"setclipboard") {
            // "setclipboard" keeps a download selection. "getclipboard" hands it to the transfers
            // and empties it, so it is used once.
            m_sClipboard = QXString::FromUtf8(text);
        } else if (subType == u"getclipboard") {
            const std::string copied = m_sClipboard.ToUtf8();
            m_sClipboard = QXString();
            if (m_pTransfers)
                m_pTransfers->OnRequest(type, subType, copied);
        } else if (m_pTransfers) {
            m_pTransfers->OnRequest(type, subType, text);
        }
    } else if (type == u"delfolder") {
        // The wait is held only for a deletion the engine took: a refused one sends no end.
        const QXString id = m_client.deleteRemoteDir(m_sFrameName, subType);
        // insert().second keeps a repeated id from taking a second wait.
        if (!id.IsEmpty() && m_pendingDeletes.insert(id).second)
            m_view.BeginWait();
    }
}

QXString CSessionController::GetFrameInfo(const QXString& key) const
{
    if (key == u"FrameName")
        return m_sFrameName;
    if (key == u"clipboard")
        return m_sClipboard.IsEmpty() ? u"false" : u"true";
    return QXString();
}

void CSessionController::Close(const QXFrameState& state)
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    // Queued prompts are dropped, and each pending folder deletion gives its wait back so the view
    // is not left waiting.
    m_prompts.Clear();
    for (size_t n = m_pendingDeletes.size(); n > 0; --n)
        m_view.EndWait();
    m_pendingDeletes.clear();

    // A pane that shows no folder, or a splitter never laid out, keeps the stored value.
    if (state.column >= 0)
        m_info.m_nColPos = state.column;
    if (!state.localPath.IsEmpty())
        m_info.m_strLastLocalPath = state.localPath;
    if (!state.remotePath.IsEmpty())
        m_info.m_strLastRemotePath = state.remotePath;
    // The frame rectangle is always stored, unlike the values above.
    m_info.m_strSaveFramePos = state.FormatRect();
    if (m_pEnv) {
        m_pEnv->SetString(CEnvMng::kSessionIni, m_sFrameName, u"LASTREMOTEPATH", m_info.m_strLastRemotePath);
        m_pEnv->SetString(CEnvMng::kSessionIni, m_sFrameName, u"LASTLOCALPATH", m_info.m_strLastLocalPath);
        m_pEnv->SetInt(CEnvMng::kSessionIni, m_sFrameName, u"MLRCOLPOS", m_info.m_nColPos);
        m_pEnv->SetString(CEnvMng::kSessionIni, m_sFrameName, u"SAVEFRAMEPOS", m_info.m_strSaveFramePos);
        m_pEnv->SaveFile(CEnvMng::kSessionIni);
    }

    // The proxy is detached before the disconnect is retired to the call thread, so no engine
    // event reaches the closing controller.
    m_proxy->Detach();
    QXSFTPClient* client = &m_client;
    m_calls->Retire([client, name = m_sFrameName, proxy = m_proxy] { client->disconnectSession(name); });
}
