/*
 * Shows a window-modal login prompt for one session, prefilled from the session record, and hands
 * back what the user typed. The constructor builds the widgets and decrypts a saved password with
 * a key derived from the session identifier. showEvent picks the prompt text from m_bRetry and
 * moves focus to the first empty field. accept checks both fields and fills the public outputs
 * before ending with kDialogOk, while reject ends with kDialogCancel.
 */
#include "CDlgLoginSFTP.h"

#include "DialogResult.h"
#include "QXPasswordScrambler.h"

#include "controls/QXQtString.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

CDlgLoginSFTP::CDlgLoginSFTP(const SessionInfo& info, QWidget* parent) : QDialog(parent), m_info(info)
{
    setWindowTitle(ToQString(QXString::Format(u"[%s][%s:%d]", info.m_strName, info.m_strHost, info.m_nPort)));
    setWindowModality(Qt::WindowModal);

    m_pPrompt = new QLabel(QStringLiteral("Login SFTP"), this);
    m_pPrompt->setWordWrap(true);
    m_pUserId = new QLineEdit(this);
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    // Kept as the session's flags are; not shown, as the dialog offers no saving.
    m_pSaveId = new QCheckBox(QStringLiteral("Save"), this);
    m_pSavePassword = new QCheckBox(QStringLiteral("Save"), this);
    m_pSaveId->setVisible(false);
    m_pSavePassword->setVisible(false);
    m_pSaveId->setChecked(info.m_bSaveId);
    m_pSavePassword->setChecked(info.m_bSavePassword);
    if (info.m_bSaveId)
        m_pUserId->setText(ToQString(info.m_strUserId));
    // An empty stored password is never passed to Decrypt, so the field stays empty and takes the
    // focus when the dialog is shown.
    if (info.m_bSavePassword && !info.m_strPassword.IsEmpty())
        m_pPassword->setText(ToQString(
            QXPasswordScrambler::Decrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), info.m_strPassword)));

    auto* form = new QFormLayout();
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("User ID :"), m_pUserId);
    form->addRow(QStringLiteral("User Passwd :"), m_pPassword);

    auto* buttons = new QDialogButtonBox(this);
    m_pLogin = buttons->addButton(QStringLiteral("Login"), QDialogButtonBox::AcceptRole);
    m_pCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_pLogin->setDefault(true);
    m_pCancel->setAutoDefault(false);
    connect(m_pLogin, &QPushButton::clicked, this, &CDlgLoginSFTP::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgLoginSFTP::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(14);
    layout->addWidget(m_pPrompt);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

void CDlgLoginSFTP::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The text is set on every show, so m_bRetry must be set before showing to get the right
    // prompt.
    m_pPrompt->setText(m_bRetry ? QStringLiteral("Login failed and try again.")
                                : QStringLiteral("Proceed with the initial login."));
    // Into the first empty field, once the dialog is up (the platform sets its own focus first).
    QLineEdit* empty = m_pUserId->text().isEmpty() ? m_pUserId : m_pPassword->text().isEmpty() ? m_pPassword : nullptr;
    if (empty)
        QTimer::singleShot(0, empty, [empty]() { empty->setFocus(); });
}

void CDlgLoginSFTP::accept()
{
    // The outputs are filled before the checks, so after a refused attempt they hold that
    // attempt's values. Only the user ID is trimmed; the password is taken exactly as typed.
    m_bSaveID = m_pSaveId->isChecked();
    m_bSavePasswd = m_pSavePassword->isChecked();
    m_strUserID = FromQString(m_pUserId->text().trimmed());
    m_strPasswd = FromQString(m_pPassword->text());
    if (m_strUserID.IsEmpty()) {
        MessageBox::Get().Inform(this, QStringLiteral("The User ID must not be empty!"), MessageBox::Kind::Warning);
        m_pUserId->setFocus();
        return;
    }
    if (m_strPasswd.IsEmpty()) {
        MessageBox::Get().Inform(this, QStringLiteral("The User Password must not be empty!"), MessageBox::Kind::Warning);
        m_pPassword->setFocus();
        return;
    }
    // Uses done with kDialogOk rather than QDialog::accept, so callers see this program's result
    // code.
    done(kDialogOk);
}

void CDlgLoginSFTP::reject()
{
    done(kDialogCancel);
}
