/*
 * Builds a window-modal prompt whose message depends on retry, with a prefilled user field, a
 * masked password field and OK/Cancel wired to accept and reject; callers read both fields after
 * the dialog closes.
 */
#include "CSessionLoginDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CSessionLoginDlg::CSessionLoginDlg(QWidget* parent, const QString& userId, bool retry) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("SFTP Login"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(retry ? QStringLiteral("The login was refused. Enter the user ID and password again.")
                                    : QStringLiteral("Enter the user ID and password."),
                              this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    auto* form = new QFormLayout();
    m_pUser = new QLineEdit(userId, this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("&User ID:"), m_pUser);
    form->addRow(QStringLiteral("&Password:"), m_pPassword);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Focus goes to the first field still to fill: with a user ID already given, only the password
    // needs typing.
    if (userId.isEmpty())
        m_pUser->setFocus();
    else
        m_pPassword->setFocus();
}

// Both getters read the fields' current text; the fields are children of the dialog, so read them
// before it is destroyed.
QString CSessionLoginDlg::UserId() const
{
    return m_pUser->text();
}

QString CSessionLoginDlg::Password() const
{
    return m_pPassword->text();
}
