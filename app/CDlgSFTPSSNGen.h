#pragma once

#include "CSessionForm.h"
#include "SessionInfo.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// Creates a session (create mode) or changes or deletes a stored one (modify mode). Edits
// the record in place, and only when it ends with OK; writes nothing to the settings
// files. Window-modal to its parent. Ends with kDialogOk, kDialogCancel (also Esc and the
// close box) or kDialogDelete.
class CDlgSFTPSSNGen : public QDialog {
    Q_OBJECT
public:
    CDlgSFTPSSNGen(SessionInfo* info, bool modify, QWidget* parent);

    // The fields as the user left them.
    CSessionForm GetForm() const;

    QLineEdit* GetNameEdit() const { return m_pName; }
    QComboBox* GetGroupBox() const { return m_pGroup; }
    QLineEdit* GetHostEdit() const { return m_pHost; }
    QLineEdit* GetPortEdit() const { return m_pPort; }
    QLineEdit* GetUserIdEdit() const { return m_pUserId; }
    QCheckBox* GetSaveIdBox() const { return m_pSaveId; }
    QLineEdit* GetPasswordEdit() const { return m_pPassword; }
    QCheckBox* GetSavePasswordBox() const { return m_pSavePassword; }
    QLineEdit* GetBasePathEdit() const { return m_pBasePath; }
    QLineEdit* GetKeyFileEdit() const { return m_pKeyFile; }
    QPushButton* GetKeyFileButton() const { return m_pKeyFileBrowse; }
    QCheckBox* GetAutoStoreBox() const { return m_pAutoStore; }
    QPushButton* GetOkButton() const { return m_pOk; }
    QPushButton* GetCancelButton() const { return m_pCancel; }
    QPushButton* GetDeleteButton() const { return m_pDelete; }

public slots:
    void accept() override;
    void reject() override;

private:
    void FillGroups(const QXString& current);
    void OnSavePasswordClicked(bool checked);
    void OnBrowseKeyFile();
    QWidget* FieldOf(CSessionForm::Field field) const;

    SessionInfo* m_pSessionInfo;
    bool m_bModify;
    QLineEdit* m_pName = nullptr;
    QComboBox* m_pGroup = nullptr;
    QLineEdit* m_pHost = nullptr;
    QLineEdit* m_pPort = nullptr;
    QLineEdit* m_pUserId = nullptr;
    QCheckBox* m_pSaveId = nullptr;
    QLineEdit* m_pPassword = nullptr;
    QCheckBox* m_pSavePassword = nullptr;
    QLineEdit* m_pBasePath = nullptr;
    QLineEdit* m_pKeyFile = nullptr;
    QPushButton* m_pKeyFileBrowse = nullptr;
    QCheckBox* m_pAutoStore = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
    QPushButton* m_pDelete = nullptr;
};
