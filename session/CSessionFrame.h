#pragma once

#include "IQXBodyHost.h"
#include "IQXSessionFrameView.h"
#include "ISessionFrame.h"

#include "app/SessionInfo.h"

#include <QWidget>

#include <memory>

class CBodyWnd;
class CEnvMng;
class CLocalView;
class CRemoteView;
class CSFrmToolBar;
class CSessionController;
class CSessionTransferHost;
class CSessionTransfers;
class QXPopWndUpDown;
class QXSFTPClient;

// The window of one opened session: the top strip, the body with both panes, and its
// controller. It connects when the registry asks (ConnectSession), shows its prompts
// through the message-box seam one at a time, and on close saves its state, releases its
// engine session and leaves the registry of open windows.
class CSessionFrame : public QWidget, public ISessionFrame, public IQXSessionFrameView, public IQXBodyHost {
    Q_OBJECT
public:
    CSessionFrame(const SessionInfo& info, const QString& title, QXSFTPClient& client, CEnvMng* env);
    ~CSessionFrame() override;

    // Makes the registry of open windows open session windows of this kind, on the
    // program's engine registry and settings store.
    static void InstallFrameFactory();

    // ISessionFrame
    QWidget* GetFrameWidget() override { return this; }
    void ConnectSession() override;

    // IQXSessionFrameView
    void ShowPrompt(const QXSessionPrompt& prompt, std::function<void(int)> answered) override;
    void AskLogin(bool retry, const QXString& userId,
                  std::function<void(bool, const QXString&, const QXString&)> answered) override;
    void SetConnectState(ConnectState state) override;
    void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) override;
    QXString GetPanePath(int pane) override;
    void BeginWait() override;
    void EndWait() override;
    void CloseWindow() override;

    // IQXBodyHost
    void OnRequest(const QXString& type, const QXString& subType, const std::string* json) override;
    QXString GetFrameInfo(const QXString& key) override;

    CSessionController& Controller() const { return *m_pController; }
    CBodyWnd* Body() const { return m_pBody; }
    CSFrmToolBar* TopStrip() const { return m_pTopStrip; }
    CLocalView* LocalPane() const { return m_pLocal; }
    CRemoteView* RemotePane() const { return m_pRemote; }
    CSessionTransfers& Transfers() const { return *m_pTransfers; }
    QXPopWndUpDown* TransferOverlay() const { return m_pOverlay; }
    int WaitDepth() const { return m_nWait; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SessionInfo m_info;
    CSFrmToolBar* m_pTopStrip;
    CBodyWnd* m_pBody;
    CLocalView* m_pLocal;
    CRemoteView* m_pRemote;
    std::unique_ptr<CSessionController> m_pController;
    QXPopWndUpDown* m_pOverlay;
    std::unique_ptr<CSessionTransferHost> m_pTransferHost;
    std::unique_ptr<CSessionTransfers> m_pTransfers; // goes before the controller that calls it
    int m_nWait = 0;
    bool m_bClosed = false;
};
