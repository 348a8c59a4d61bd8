/*
 * Builds the form for creating or changing an SFTP session, fills it from the given record, and on
 * OK validates it and writes it back into that record. The constructor lays out the fields, wires
 * the buttons and loads values through CSessionForm::FromRecord. GetForm reads them back as text.
 * accept asks CSessionForm::Check for a problem, focusing the matching widget through FieldOf,
 * before CSessionForm::ApplyTo edits the record. Delete ends the dialog at once with
 * kDialogDelete, without checks and without touching the record. The group list comes from
 * CEnvMng, merged with "None" and sorted.
 */
#include "CDlgSFTPSSNGen.h"

#include "CEnvMng.h"
#include "DialogResult.h"

#include "controls/QXQtString.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A line with an edit field and its "Save" box.
QWidget* withSaveBox(QWidget* parent, QLineEdit* edit, QCheckBox* box)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // Stretch factor 1 gives all spare width to the edit; the check box keeps its natural size.
    layout->addWidget(edit, 1);
    layout->addWidget(box);
    return row;
}

} // namespace

CDlgSFTPSSNGen::CDlgSFTPSSNGen(SessionInfo* info, bool modify, QWidget* parent)
    : QDialog(parent), m_pSessionInfo(info), m_bModify(modify)
{
    setWindowTitle(modify ? QStringLiteral("SFTP Session Modify") : QStringLiteral("SFTP Session Generate"));
    setWindowModality(Qt::WindowModal);

    m_pName = new QLineEdit(this);
    m_pGroup = new QComboBox(this);
    m_pGroup->setEditable(true);
    // A typed group name is not added to the list, but currentText still returns it, so GetForm
    // sees a new group exactly as typed.
    m_pGroup->setInsertPolicy(QComboBox::NoInsert);
    m_pGroup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pHost = new QLineEdit(this);
    m_pPort = new QLineEdit(this);
    // Only limits input to at most five digits; an empty field is accepted while editing.
    m_pPort->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_pPort));
    // Wide enough for seven zeros plus 16 pixels for frame and padding.
    m_pPort->setMaximumWidth(m_pPort->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    m_pUserId = new QLineEdit(this);
    m_pSaveId = new QCheckBox(QStringLiteral("Save"), this);
    m_pSaveId->setAccessibleName(QStringLiteral("Save the user ID"));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pSavePassword = new QCheckBox(QStringLiteral("Save"), this);
    m_pSavePassword->setAccessibleName(QStringLiteral("Save the password"));
    m_pBasePath = new QLineEdit(this);
    m_pKeyFile = new QLineEdit(this);
    m_pKeyFile->setPlaceholderText(QStringLiteral("ssh-agent and default keys"));
    m_pKeyFile->setToolTip(QStringLiteral("A private key file to log in with; empty: the ssh-agent's keys and the default keys in ~/.ssh"));
    m_pKeyFileBrowse = new QPushButton(QStringLiteral("..."), this);
    m_pKeyFileBrowse->setAutoDefault(false);
    m_pKeyFileBrowse->setAccessibleName(QStringLiteral("Choose the key file"));
    m_pKeyFileBrowse->setToolTip(QStringLiteral("Choose the key file"));
    m_pKeyFileBrowse->setFixedWidth(m_pKeyFileBrowse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 20);
    m_pAutoStore = new QCheckBox(QStringLiteral("When the session generated automatically stored in the session list."), this);
    // Informative only: a new session is always stored.
    m_pAutoStore->setChecked(true);
    m_pAutoStore->setEnabled(false);

    auto* form = new QFormLayout();
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(8);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("Session Name :"), m_pName);
    form->addRow(QStringLiteral("Session Group :"), m_pGroup);
    form->addRow(QStringLiteral("Address :"), m_pHost);
    form->addRow(QStringLiteral("Port :"), m_pPort);
    form->addRow(QStringLiteral("User ID :"), withSaveBox(this, m_pUserId, m_pSaveId));
    form->addRow(QStringLiteral("User Passwd :"), withSaveBox(this, m_pPassword, m_pSavePassword));
    form->addRow(QStringLiteral("Base Path :"), m_pBasePath);
    auto* keyRow = new QWidget(this);
    auto* keyLayout = new QHBoxLayout(keyRow);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    keyLayout->setSpacing(8);
    keyLayout->addWidget(m_pKeyFile, 1);
    keyLayout->addWidget(m_pKeyFileBrowse);
    form->addRow(QStringLiteral("Key File :"), keyRow);
    // The labels name the inner edit fields for assistive tools and mnemonic-free focus.
    for (QLineEdit* edit : {m_pUserId, m_pPassword, m_pKeyFile}) {
        // Each of these edits sits inside a row widget, so the form knows the row, not the edit.
        // The label is found through the row and pointed at the edit inside it.
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(edit->parentWidget())))
            label->setBuddy(edit);
    }

    auto* buttons = new QDialogButtonBox(this);
    m_pOk = buttons->addButton(modify ? QStringLiteral("Modify") : QStringLiteral("Generate"), QDialogButtonBox::AcceptRole);
    // Apart from the others, at the left: deleting is not one of the usual answers.
    m_pDelete = new QPushButton(QStringLiteral("Delete"), this);
    m_pCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    m_pOk->setDefault(true);
    m_pDelete->setAutoDefault(false);
    m_pCancel->setAutoDefault(false);
    // Delete exists only in modify mode; creating has nothing stored to delete.
    m_pDelete->setVisible(modify);
    connect(m_pOk, &QPushButton::clicked, this, &CDlgSFTPSSNGen::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgSFTPSSNGen::reject);
    // Bypasses accept, so no field is checked and the record is left unchanged; the caller acts on
    // kDialogDelete.
    connect(m_pDelete, &QPushButton::clicked, this, [this]() { done(kDialogDelete); });
    // clicked is emitted only by user action, not by the setChecked below, so opening a session
    // that already saves its password shows no warning.
    connect(m_pSavePassword, &QCheckBox::clicked, this, &CDlgSFTPSSNGen::OnSavePasswordClicked);
    connect(m_pKeyFileBrowse, &QPushButton::clicked, this, &CDlgSFTPSSNGen::OnBrowseKeyFile);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->setSpacing(14);
    layout->addLayout(form);
    layout->addWidget(m_pAutoStore);
    m_pAutoStore->setVisible(!modify);
    layout->addStretch(1);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addWidget(m_pDelete);
    buttonRow->addStretch(1);
    buttonRow->addWidget(buttons);
    layout->addLayout(buttonRow);

    // With a null record, the fields come from a default-constructed one.
    const SessionInfo empty;
    const CSessionForm fields = CSessionForm::FromRecord(info ? *info : empty, modify);
    m_pName->setText(ToQString(fields.m_strName));
    FillGroups(fields.m_strGroup);
    m_pHost->setText(ToQString(fields.m_strHost));
    m_pPort->setText(ToQString(fields.m_strPort));
    m_pUserId->setText(ToQString(fields.m_strUserId));
    m_pSaveId->setChecked(fields.m_bSaveId);
    m_pPassword->setText(ToQString(fields.m_strPassword));
    m_pSavePassword->setChecked(fields.m_bSavePassword);
    m_pBasePath->setText(ToQString(fields.m_strBasePath));
    m_pKeyFile->setText(ToQString(fields.m_strKeyFile));

    setMinimumWidth(440);
    m_pName->setFocus();
}

void CDlgSFTPSSNGen::FillGroups(const QXString& current)
{
    // "None" is added first so it is offered even when no group is stored. Empty names and exact
    // duplicates are skipped, so "Dev" and "dev" are both kept.
    QStringList groups{QStringLiteral("None")};
    for (const QXString& group : CEnvMng::GetInstance().GetGroups()) {
        const QString name = ToQString(group);
        if (!name.isEmpty() && !groups.contains(name))
            groups << name;
    }
    // Sorted as the platform's sorted list box sorts: without regard to case.
    std::sort(groups.begin(), groups.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    m_pGroup->addItems(groups);
    const QString text = ToQString(current);
    const int index = m_pGroup->findText(text);
    if (index >= 0)
        m_pGroup->setCurrentIndex(index);
    // The edit text is set even when findText found nothing, so a group missing from the list
    // still shows as stored.
    m_pGroup->setEditText(text);
}

CSessionForm CDlgSFTPSSNGen::GetForm() const
{
    CSessionForm form;
    // Texts are taken as typed, without trimming.
    form.m_strName = FromQString(m_pName->text());
    form.m_strGroup = FromQString(m_pGroup->currentText());
    form.m_strHost = FromQString(m_pHost->text());
    form.m_strPort = FromQString(m_pPort->text());
    form.m_strUserId = FromQString(m_pUserId->text());
    form.m_strPassword = FromQString(m_pPassword->text());
    form.m_strBasePath = FromQString(m_pBasePath->text());
    form.m_strKeyFile = FromQString(m_pKeyFile->text());
    form.m_bSaveId = m_pSaveId->isChecked();
    form.m_bSavePassword = m_pSavePassword->isChecked();
    return form;
}

QWidget* CDlgSFTPSSNGen::FieldOf(CSessionForm::Field field) const
{
    // Field::None and any unlisted value give nullptr, so accept then moves no focus.
    switch (field) {
    case CSessionForm::Field::Name:
        return m_pName;
    case CSessionForm::Field::Group:
        return m_pGroup;
    case CSessionForm::Field::Host:
        return m_pHost;
    case CSessionForm::Field::Port:
        return m_pPort;
    case CSessionForm::Field::UserId:
        return m_pUserId;
    case CSessionForm::Field::Password:
        return m_pPassword;
    case CSessionForm::Field::KeyFile:
        return m_pKeyFile;
    case CSessionForm::Field::None:
        break;
    }
    return nullptr;
}

void CDlgSFTPSSNGen::accept()
{
    const CSessionForm form = GetForm();
    // A single problem is reported per click; the dialog stays open until the form passes.
    const CSessionForm::Problem problem = form.Check();
    if (!problem.IsOk()) {
        MessageBox::Get().Inform(this, ToQString(problem.message), MessageBox::Kind::Warning);
        if (QWidget* field = FieldOf(problem.field))
            field->setFocus();
        return;
    }
    // An empty base path only informs; it does not keep the dialog open.
    if (form.m_strBasePath.IsEmpty())
        MessageBox::Get().Inform(this, QStringLiteral("If the remote path is not specified, the user ID path is defaulted to the home."));
    // With a null record the dialog still ends with kDialogOk; the values are then available only
    // through GetForm.
    if (m_pSessionInfo)
        form.ApplyTo(*m_pSessionInfo);
    done(kDialogOk);
}

void CDlgSFTPSSNGen::reject()
{
    done(kDialogCancel);
}

void CDlgSFTPSSNGen::OnSavePasswordClicked(bool checked)
{
    // Warns only when the box is turned on, not when it is cleared.
    if (checked)
        MessageBox::Get().Inform(this, QStringLiteral("Passwords are encrypted and stored, but saving is not recommended."),
                                 MessageBox::Kind::Warning);
}

void CDlgSFTPSSNGen::OnBrowseKeyFile()
{
    // Start where the chosen key lies, else where keys usually are.
    const QString current = m_pKeyFile->text().trimmed();
    // absolutePath gives the folder of the current key, resolving a relative name against the
    // working folder; e.g. "/home/u/keys/id_rsa" starts in "/home/u/keys".
    QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QDir::home().filePath(QStringLiteral(".ssh"));
    // Falls back to the home folder when ~/.ssh does not exist either.
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Key File"), start,
                                                        QString(), nullptr, QFileDialog::DontResolveSymlinks);
    if (!chosen.isEmpty())
        m_pKeyFile->setText(chosen);
}
