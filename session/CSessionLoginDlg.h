#pragma once

#include <QDialog>

class QLineEdit;

// Asks for the user ID and password of a session whose stored login the server refused.
// Window-modal to the session window; the password never leaves this dialog but through
// Password().
class CSessionLoginDlg : public QDialog {
    Q_OBJECT
public:
    CSessionLoginDlg(QWidget* parent, const QString& userId, bool retry);

    QString UserId() const;
    QString Password() const;

private:
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
};
