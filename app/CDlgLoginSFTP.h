#pragma once

#include "SessionInfo.h"

#include "common/QXString.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the user ID and password of a session, by default after the server refused
// the stored ones (m_bRetry). Window-modal to its session window. Ends with kDialogOk
// (outputs filled) or kDialogCancel (also Esc and the close box); writes nothing to the
// settings files. Set m_bRetry before showing it.
class CDlgLoginSFTP : public QDialog {
    Q_OBJECT
public:
    CDlgLoginSFTP(const SessionInfo& info, QWidget* parent);

    bool m_bRetry = true;
    // Filled at OK.
    bool m_bSaveID = false;
    bool m_bSavePasswd = false;
    QXString m_strUserID;
    QXString m_strPasswd; // plain

    QLabel* GetPromptLabel() const { return m_pPrompt; }
    QLineEdit* GetUserIdEdit() const { return m_pUserId; }
    QLineEdit* GetPasswordEdit() const { return m_pPassword; }
    QPushButton* GetLoginButton() const { return m_pLogin; }
    QPushButton* GetCancelButton() const { return m_pCancel; }

public slots:
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SessionInfo m_info;
    QLabel* m_pPrompt = nullptr;
    QLineEdit* m_pUserId = nullptr;
    QCheckBox* m_pSaveId = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QCheckBox* m_pSavePassword = nullptr;
    QPushButton* m_pLogin = nullptr;
    QPushButton* m_pCancel = nullptr;
};
