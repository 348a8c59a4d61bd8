/*
 * Builds one session window and serves as the view its controller drives: a top strip, and a body
 * holding the local and remote panes, the controller, a transfer overlay and the transfers.
 * Prompts from the controller become message boxes and login dialogs answered through callbacks,
 * connect states become status text on the top strip, and nested wait requests share one wait
 * cursor. Pane requests go to the controller, and the controller's routed requests go to the body.
 * On close it asks about running transfers, gathers the window's geometry, column and pane paths
 * for the controller's Close, and leaves the registry of open windows.
 */
#include "CSessionFrame.h"

#include "CBodyWnd.h"
#include "CFlatSplitterWnd.h"
#include "CFrameCliMng.h"
#include "CFramePlacement.h"
#include "CLocalView.h"
#include "CRemoteView.h"
#include "CSFrmToolBar.h"
#include "CSessionController.h"
#include "CSessionTransferHost.h"
#include "CSessionTransfers.h"
#include "QXPopWndUpDown.h"

#include "app/CDlgLoginSFTP.h"
#include "app/CEnvMng.h"
#include "app/DialogResult.h"
#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "platform/MessageBox.h"
#include "sftp/QXSFTPClient.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

CSessionFrame::CSessionFrame(const SessionInfo& info, const QString& title, QXSFTPClient& client, CEnvMng* env)
    : QWidget(nullptr), m_info(info)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setObjectName(QStringLiteral("SessionFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pTopStrip = new CSFrmToolBar(this);
    m_pTopStrip->setObjectName(QStringLiteral("ToolBarArea"));
    m_pBody = new CBodyWnd(this, this);
    m_pBody->setObjectName(QStringLiteral("BodyArea"));
    layout->addWidget(m_pTopStrip);
    layout->addWidget(m_pBody, 1);
    // The controller must exist before the transfer host and transfers, which both take it.
    m_pController = std::make_unique<CSessionController>(info, client, env, *this);
    m_pOverlay = new QXPopWndUpDown(this);
    m_pTransferHost = std::make_unique<CSessionTransferHost>(*this, *m_pController, *m_pOverlay);
    m_pTransfers = std::make_unique<CSessionTransfers>(client, info.m_strSessionId, info.m_strName, info.m_strHost,
                                                       m_pController.get(), *m_pTransferHost);
    // The transfers are built after the controller, so the controller learns of them only here.
    m_pController->SetTransfers(m_pTransfers.get());
    connect(m_pOverlay, &QXPopWndUpDown::cancelRequested, this, [this] { m_pTransfers->Cancel(); });
    m_pLocal = new CLocalView;
    m_pRemote = new CRemoteView;
    // The saved column position from the session record sets the initial split.
    m_pBody->SetPanes(m_pLocal, m_pRemote, info.m_nColPos);
    // The local side lists at once; the remote side waits for "initpath" after the login.
    m_pLocal->SetSession(m_pBody, &m_info);
    m_pRemote->SetSession(m_pBody, &m_info, &client);
    // The user starts in the local file list; the path box above it comes first in the Tab order only.
    m_pLocal->GetView()->setFocus();
}

CSessionFrame::~CSessionFrame() = default;

void CSessionFrame::InstallFrameFactory()
{
    CFrameCliMng::GetInstance().SetFrameFactory([](const SessionInfo& info, const QString& title) -> ISessionFrame* {
        // Every window made this way shares the program-wide engine client and settings store.
        return new CSessionFrame(info, title, QXSFTPClient::GetInstance(), &CEnvMng::GetInstance());
    });
}

void CSessionFrame::ConnectSession()
{
    m_pController->ConnectSession();
}

void CSessionFrame::ShowPrompt(const QXSessionPrompt& prompt, std::function<void(int)> answered)
{
    // These defaults serve the Message kind: an information box with one OK button answering Ok.
    MessageBox::Kind kind = MessageBox::Kind::Information;
    QStringList buttons{QStringLiteral("OK")};
    std::vector<int> answers{QXSessionPrompt::Ok};
    int defaultButton = 0;
    int escapeButton = -1;
    switch (prompt.kind) {
    case QXSessionPrompt::Kind::Message:
        break;
    case QXSessionPrompt::Kind::Warning:
        kind = MessageBox::Kind::Warning;
        break;
    case QXSessionPrompt::Kind::YesNo:
        kind = MessageBox::Kind::Question;
        buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
        answers = {QXSessionPrompt::Yes, QXSessionPrompt::No};
        break;
    case QXSessionPrompt::Kind::HostKey:
        kind = MessageBox::Kind::Warning;
        buttons = {QStringLiteral("Accept once"), QStringLiteral("Accept and remember"), QStringLiteral("Cancel")};
        answers = {QXSessionPrompt::AcceptOnce, QXSessionPrompt::AcceptAndRemember, QXSessionPrompt::Cancel};
        defaultButton = 2; // an unknown key is never accepted by a stray Enter
        break;
    }
    MessageBox::Get().ChooseLater(
        this, kind, ToQString(prompt.text), buttons,
        [answered, answers](int button) {
            // The answer is found by button index. A negative or out-of-range index falls back to
            // the last answer, so a dismissed host key box gives Cancel, a Yes/No box gives No,
            // and a message gives Ok.
            answered(button >= 0 && size_t(button) < answers.size() ? answers[size_t(button)] : answers.back());
        },
        defaultButton, escapeButton);
}

void CSessionFrame::AskLogin(bool retry, const QXString& userId,
                             std::function<void(bool, const QXString&, const QXString&)> answered)
{
    // A copy of the controller's record is shown with the given user ID, so the dialog never edits
    // the controller's own record.
    SessionInfo shown = m_pController->Info();
    shown.m_strUserId = userId;
    auto* dialog = new CDlgLoginSFTP(shown, this);
    dialog->m_bRetry = retry;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [dialog, answered](int result) {
        const bool ok = result == kDialogOk;
        // A refused dialog reports false with an empty user ID and password.
        answered(ok, ok ? dialog->m_strUserID : QXString(), ok ? dialog->m_strPasswd : QXString());
    });
    // open() returns at once, and the answer arrives later through finished.
    dialog->open();
}

void CSessionFrame::SetConnectState(ConnectState state)
{
    // For example, host "host1" on port 22 gives "host1:22".
    const QString address = QStringLiteral("%1:%2").arg(ToQString(m_info.m_strHost)).arg(m_info.m_nPort);
    QString text;
    switch (state) {
    case ConnectState::Connecting:
        text = QStringLiteral("Connecting to %1 ...").arg(address);
        break;
    case ConnectState::HostKeyQuestion:
        text = QStringLiteral("Checking the host key of %1 ...").arg(address);
        break;
    case ConnectState::LoggingIn:
        text = QStringLiteral("Logging in to %1 ...").arg(address);
        break;
    case ConnectState::LoggedIn:
        text = QStringLiteral("Connected to %1").arg(address);
        break;
    case ConnectState::NotConnected:
        text = QStringLiteral("Not connected");
        break;
    }
    m_pTopStrip->SetStateText(text);
}

void CSessionFrame::RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json)
{
    m_pBody->RouteRequest(target, type, subType, json);
}

QXString CSessionFrame::GetPanePath(int pane)
{
    return m_pBody->GetPanePath(pane);
}

void CSessionFrame::BeginWait()
{
    // Waits nest: only the first BeginWait sets the cursor, so two begins and one end still show
    // it.
    if (m_nWait++ == 0)
        setCursor(Qt::WaitCursor);
}

void CSessionFrame::EndWait()
{
    // An unmatched EndWait is ignored, which keeps the count from going below zero.
    if (m_nWait > 0 && --m_nWait == 0)
        unsetCursor();
}

void CSessionFrame::CloseWindow()
{
    // Queued, the close runs after the caller returns. Because of WA_DeleteOnClose, closing
    // deletes this window and the controller it owns, which may be the caller.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CSessionFrame::OnRequest(const QXString& type, const QXString& subType, const std::string* json)
{
    m_pController->OnRequest(type, subType, json);
}

QXString CSessionFrame::GetFrameInfo(const QXString& key)
{
    return m_pController->GetFrameInfo(key);
}

void CSessionFrame::closeEvent(QCloseEvent* event)
{
    // Closing in the middle of a batch would leave a partial file behind without a word.
    if (!m_bClosed && m_pTransfers->IsRunning()) {
        // If the user declines, the close is ignored and the transfer keeps running.
        if (!MessageBox::Get().Ask(this, QStringLiteral("A transfer is in progress.\nClose the window and cancel it?"))) {
            event->ignore();
            return;
        }
        m_pTransfers->Cancel();
    }
    // m_bClosed lets the state be saved and the session released only once, even if a second close
    // arrives.
    if (!m_bClosed) {
        m_bClosed = true;
        const QRect rect = CFramePlacement::NormalRect(this);
        QXFrameState state;
        state.left = rect.x();
        state.top = rect.y();
        // Right and bottom lie one past the rectangle: x 100 with width 800 gives right 900.
        state.right = rect.x() + rect.width();
        state.bottom = rect.y() + rect.height();
        state.column = m_pBody->Splitter()->ColumnWidth();
        state.localPath = GetPanePath(0);
        state.remotePath = GetPanePath(1);
        // The controller writes the state and releases the engine session before the window leaves
        // the registry.
        m_pController->Close(state);
        CFrameCliMng::GetInstance().Unregister(m_info.m_strSessionId);
    }
    event->accept();
}

void CSessionFrame::changeEvent(QEvent* event)
{
    // Only activation changes are logged; every event still reaches the base class.
    if (event->type() == QEvent::ActivationChange)
        CQXLogMng::GetInstance().LogDebug(u"CSessionFrame::OnNcActivate %s", isActiveWindow() ? u"true" : u"false");
    QWidget::changeEvent(event);
}
