#pragma once

#include "CEnvMng.h"
#include "SessionInfo.h"

#include "common/QXStringArray.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QXComplexInput;

// The main dialog: the session selector, New / Open / Change Session, the links, and the
// update's progress bar. A parentless window shown with show(), never exec(), so the
// session windows beside it stay usable.
//
// Every way out (close box, "Exit", Esc, the desktop session ending) runs one closing
// routine once: close each session window through its own close, store the dialog's
// rectangle, run the shut-down steps (the update's HTTP client), save the settings files.
// Enter ends nothing: no button is a default button.
class CQXSFTPClientDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "QXSFTP.Linux.Client";

    explicit CQXSFTPClientDlg(QWidget* parent = nullptr);
    ~CQXSFTPClientDlg() override;

    // The closing routine; false (dialog stays) when a session window refused to close,
    // unless force is set. Runs once.
    bool Shutdown(bool force = false);
    bool IsShutDown() const { return m_bShutDown; }

    // Comes to the front for a later start of the program: the modal dialog that is up
    // (a session or login dialog), else this dialog, restored when minimised.
    void BringForward();

    // The version check behind "Check App Last Version "; the link shows once one is set.
    void SetVersionCheck(std::function<void()> check);
    // A step of the closing routine, run after the session windows closed and before the
    // settings are saved (in the order added).
    void AddShutdownStep(std::function<void()> step);

    void NewSession();
    void OpenSession();
    void ChangeSession();
    // "donate", "manual" or "blog".
    void OpenLink(const QString& which);

    QXComplexInput* GetSelector() const { return m_pSelector; }
    QProgressBar* GetProgressBar() const { return m_pProgress; }
    QLabel* GetVersionLink() const { return m_pVersionLink; }
    QPushButton* GetNewButton() const { return m_pNew; }
    QPushButton* GetOpenButton() const { return m_pOpen; }
    QPushButton* GetChangeButton() const { return m_pChange; }
    QPushButton* GetExitButton() const { return m_pExit; }
    QToolButton* GetDonateButton() const { return m_pDonate; }
    const CEnvMng::GroupList& GetGroupList() const { return m_mapGroups; }

public slots:
    void done(int result) override;

private:
    void BuildControls();
    void ApplyStoredRect();
    void ListSessions();
    QXString CurrentSessionId();
    // The stored record; a hand-written empty group reads as "None", as it is listed.
    SessionInfo LoadRecord(const QXString& id) const;
    static QXString ShownGroup(const QXString& group);
    void AddToSelector(const QXString& id, const SessionInfo& info);
    void RemoveFromSelector(const QXString& id, const QXString& group);
    void SelectSession(const SessionInfo& info);
    bool OpenFrame(const SessionInfo& info);
    QString LinkAddress(const QString& which) const;

    QXStringArray m_arrSessions;
    CEnvMng::GroupList m_mapGroups;
    QXComplexInput* m_pSelector = nullptr;
    QPushButton* m_pNew = nullptr;
    QPushButton* m_pOpen = nullptr;
    QPushButton* m_pChange = nullptr;
    QPushButton* m_pExit = nullptr;
    QToolButton* m_pDonate = nullptr;
    QLabel* m_pManualLink = nullptr;
    QLabel* m_pBlogLink = nullptr;
    QLabel* m_pVersionLink = nullptr;
    QProgressBar* m_pProgress = nullptr;
    std::function<void()> m_fnVersionCheck;
    std::vector<std::function<void()>> m_arrShutdownSteps;
    bool m_bShutDown = false;
};
