// The session dialog (create, modify, delete) and the login dialog, offscreen: texts,
// starting values, validation with its messages and focus, and the end codes.
#include "AppTestSupport.h"
#include "ScriptedMessageBox.h"

#include "app/CDlgLoginSFTP.h"
#include "app/CDlgSFTPSSNGen.h"
#include "app/DialogResult.h"
#include "app/QXPasswordScrambler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using apptest::Settle;

// Keyboard clicks and focus checks below need an active window, so this helper shows the dialog
// and waits for activation. A failed ASSERT here returns only from this helper; the calling test
// keeps running with the failure already recorded.
void showActive(QWidget* dialog)
{
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
}

// Builds a record as if loaded from the store. The password is encrypted under a key derived from
// the session identifier, so a dialog shows "pw 1" only if it derives the same key. The port 2222
// differs from the default 22, so a test can tell a kept value from a reset one.
SessionInfo storedRecord()
{
    SessionInfo info;
    info.m_strSessionId = u"sfw_AbCdEfGh01234567";
    info.m_strName = u"Web";
    info.m_strGroup = u"Production";
    info.m_strHost = u"www.example.com";
    info.m_nPort = 2222;
    info.m_strUserId = u"deploy";
    info.m_bSavePassword = true;
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), u"pw 1");
    info.m_strLastRemotePath = u"/srv";
    return info;
}

// Each test starts and ends with an empty store. `boxes` stands in for message boxes: tests read
// their texts with GetTexts, empty that list with Clear and script answers with Answer.
class DialogsTest : public testing::Test {
protected:
    void SetUp() override { apptest::ResetStore(); }
    void TearDown() override { apptest::ResetStore(); }
    ScriptedMessageBox boxes;
};

// The groups are added out of order ("zed" first) to show that the combo box lists them sorted
// with "None" placed among them, not in the order they were added.
TEST_F(DialogsTest, CreateModeTextsAndStartingValues)
{
    CEnvMng& env = CEnvMng::GetInstance();
    for (const char16_t* group : {u"zed", u"Alpha", u"Ops"}) {
        SessionInfo info;
        info.m_strGroup = group;
        env.AddGroup(info);
    }
    SessionInfo info;
    info.m_strSessionId = u"sfw_0000000000000001";
    // The false second argument selects create mode, which shows the auto-store box and hides
    // Delete.
    CDlgSFTPSSNGen dialog(&info, false, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "SFTP Session Generate");
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.GetOkButton()->text(), "Generate");
    // The dialog is never shown, so isVisible would be false for every child; isVisibleTo checks
    // only the child's own visibility within the dialog.
    EXPECT_FALSE(dialog.GetDeleteButton()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.GetAutoStoreBox()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.GetAutoStoreBox()->isChecked());
    EXPECT_EQ(dialog.GetPortEdit()->text(), "22");
    EXPECT_TRUE(dialog.GetSaveIdBox()->isChecked());
    EXPECT_FALSE(dialog.GetSavePasswordBox()->isChecked());
    EXPECT_EQ(dialog.GetPasswordEdit()->echoMode(), QLineEdit::Password);
    QStringList groups;
    for (int i = 0; i < dialog.GetGroupBox()->count(); ++i)
        groups << dialog.GetGroupBox()->itemText(i);
    EXPECT_EQ(groups, (QStringList{"Alpha", "None", "Ops", "zed"}));
    // A new session goes into no group even when a group sorts first.
    EXPECT_EQ(dialog.GetGroupBox()->currentText(), "None");
}

// This is a table of refused inputs. `field` indexes the `fields` array built after the click. In
// the first case both name and host are empty, yet only the name message is expected, so checking
// stops at the first failing field. Ports 0 and 70000 fall on either side of the 1–65535 range.
TEST_F(DialogsTest, RefusedOkNamesTheFieldAndLeavesTheRecordAlone)
{
    struct Case {
        const char* name;
        const char* host;
        const char* port;
        const char* group;
        QString message;
        int field; // 0 name, 1 host, 2 port, 3 group
    };
    const Case cases[] = {
        {"", "", "22", "None", "The Session name must not be empty!", 0},
        {"a`b", "h.example.com", "22", "None", "The Session name must not contain a back-quote (`)!", 0},
        {"Web", "", "22", "None", "The host name must not be empty!", 1},
        {"Web", "bad host", "22", "None", "The host name is not valid!", 1},
        {"Web", "h.example.com", "0", "None", "The port must be between 1 and 65535!", 2},
        {"Web", "h.example.com", "70000", "None", "The port must be between 1 and 65535!", 2},
        {"Web", "h.example.com", "22", "Default", "The group name \"Default\" is reserved for sessions without a group!", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Each case gets a fresh stored record and a snapshot of it, so a refused OK can be shown
        // to have written nothing back.
        SessionInfo info = storedRecord();
        const SessionInfo before = info;
        CDlgSFTPSSNGen dialog(&info, true, nullptr);
        showActive(&dialog);
        dialog.GetNameEdit()->setText(c.name);
        dialog.GetHostEdit()->setText(c.host);
        dialog.GetPortEdit()->setText(c.port);
        // The group box is editable, so a new or reserved group name is typed as edit text rather
        // than chosen from the list.
        dialog.GetGroupBox()->setEditText(c.group);
        // The list is emptied right before the click, so exactly one message (this case's) is
        // expected.
        boxes.Clear();
        QTest::mouseClick(dialog.GetOkButton(), Qt::LeftButton);
        EXPECT_EQ(boxes.GetTexts(), QStringList{c.message});
        EXPECT_TRUE(dialog.isVisible());
        // A result of 0 is the value before any end code was set: the dialog did not finish.
        EXPECT_EQ(dialog.result(), 0);
        QWidget* fields[] = {dialog.GetNameEdit(), dialog.GetHostEdit(), dialog.GetPortEdit(), dialog.GetGroupBox()};
        QWidget* focus = QApplication::focusWidget();
        // For the editable group combo box, focus can land on its inner line edit, hence the
        // ancestor check.
        EXPECT_TRUE(focus == fields[c.field] || fields[c.field]->isAncestorOf(focus));
        EXPECT_EQ(info.m_strName, before.m_strName);
        EXPECT_EQ(info.m_strHost, before.m_strHost);
        EXPECT_EQ(info.m_nPort, before.m_nPort);
    }
}

// The name is typed with spaces at both ends and expected back trimmed. Ticking the save-password
// box raises the first warning. OK raises the second because no base path was typed. The group
// stays "None" because nothing was chosen.
TEST_F(DialogsTest, OkFillsTheRecordAndWarnsAboutAnEmptyBasePath)
{
    SessionInfo info;
    info.m_strSessionId = u"sfw_0000000000000002";
    CDlgSFTPSSNGen dialog(&info, false, nullptr);
    showActive(&dialog);
    QTest::keyClicks(dialog.GetNameEdit(), " Build box ");
    QTest::keyClicks(dialog.GetHostEdit(), "build-01");
    dialog.GetPortEdit()->clear();
    // After clearing, "2x222" is typed. The port field drops the "x", leaving "2222", which is
    // stored as 2222.
    QTest::keyClicks(dialog.GetPortEdit(), "2x222"); // the field takes digits only
    QTest::keyClicks(dialog.GetUserIdEdit(), "ci");
    QTest::keyClicks(dialog.GetPasswordEdit(), "secret");
    // The answer is scripted before the clicks that raise the boxes, since the boxes appear during
    // those clicks.
    boxes.Answer("OK");
    QTest::mouseClick(dialog.GetSavePasswordBox(), Qt::LeftButton);
    QTest::mouseClick(dialog.GetOkButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.GetTexts(), (QStringList{"Passwords are encrypted and stored, but saving is not recommended.",
                                             "If the remote path is not specified, the user ID path is defaulted to the home."}));
    EXPECT_EQ(dialog.result(), kDialogOk);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(info.m_strName, QXString(u"Build box"));
    EXPECT_EQ(info.m_strHost, QXString(u"build-01"));
    EXPECT_EQ(info.m_nPort, 2222);
    EXPECT_EQ(info.m_strGroup, QXString(u"None"));
    EXPECT_EQ(info.m_strUserId, QXString(u"ci"));
    EXPECT_TRUE(info.m_bSavePassword);
    // The record holds the password encrypted, so it is checked by decrypting with the key derived
    // from this session's identifier.
    EXPECT_EQ(QXPasswordScrambler::Decrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), info.m_strPassword),
              QXString(u"secret"));
}

// Each case renames the session and then leaves the dialog a different way. Only the OK path
// (Enter in a field) writes "Renamed" back. Cancel, Esc, the close box and Delete all leave the
// stored name "Web".
TEST_F(DialogsTest, EveryWayOutHasItsEndCode)
{
    struct Case {
        const char* what;
        std::function<void(CDlgSFTPSSNGen&)> act;
        int code;
    };
    const Case cases[] = {
        {"Cancel", [](CDlgSFTPSSNGen& d) { QTest::mouseClick(d.GetCancelButton(), Qt::LeftButton); }, kDialogCancel},
        {"Esc", [](CDlgSFTPSSNGen& d) { QTest::keyClick(&d, Qt::Key_Escape); }, kDialogCancel},
        {"close box", [](CDlgSFTPSSNGen& d) { d.close(); }, kDialogCancel},
        {"Delete", [](CDlgSFTPSSNGen& d) { QTest::mouseClick(d.GetDeleteButton(), Qt::LeftButton); }, kDialogDelete},
        {"Enter in a field", [](CDlgSFTPSSNGen& d) { QTest::keyClick(d.GetHostEdit(), Qt::Key_Return); }, kDialogOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionInfo info = storedRecord();
        // The true second argument selects modify mode: the title and OK text change and the
        // auto-store box is hidden.
        CDlgSFTPSSNGen dialog(&info, true, nullptr);
        showActive(&dialog);
        EXPECT_EQ(dialog.windowTitle(), "SFTP Session Modify");
        EXPECT_EQ(dialog.GetOkButton()->text(), "Modify");
        EXPECT_FALSE(dialog.GetAutoStoreBox()->isVisible());
        dialog.GetNameEdit()->setText("Renamed");
        c.act(dialog);
        Settle();
        EXPECT_EQ(dialog.result(), c.code);
        EXPECT_FALSE(dialog.isVisible());
        // The expected name depends on the end code, so one loop checks both that OK copies the
        // fields and that every other exit leaves the record alone.
        EXPECT_EQ(info.m_strName, QXString(c.code == kDialogOk ? u"Renamed" : u"Web"));
    }
}

// In modify mode every field is filled from the record; the password field shows the decrypted
// text.
TEST_F(DialogsTest, ModifyShowsTheStoredValues)
{
    SessionInfo info = storedRecord();
    CDlgSFTPSSNGen dialog(&info, true, nullptr);
    EXPECT_TRUE(dialog.GetDeleteButton()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.GetNameEdit()->text(), "Web");
    EXPECT_EQ(dialog.GetGroupBox()->currentText(), "Production");
    EXPECT_EQ(dialog.GetHostEdit()->text(), "www.example.com");
    EXPECT_EQ(dialog.GetPortEdit()->text(), "2222");
    EXPECT_EQ(dialog.GetUserIdEdit()->text(), "deploy");
    EXPECT_EQ(dialog.GetPasswordEdit()->text(), "pw 1");
    EXPECT_EQ(dialog.GetBasePathEdit()->text(), "/srv");
    // Unchecking the password's box raises no warning; checking it does.
    QTest::mouseClick(dialog.GetSavePasswordBox(), Qt::LeftButton);
    // The record has m_bSavePassword set, so the box starts checked and this click unchecks it.
    EXPECT_TRUE(boxes.GetTexts().isEmpty());
}

// The key file name contains a space, which must survive being written to session.ini and read
// back.
TEST_F(DialogsTest, KeyFileRoundTripsThroughTheStore)
{
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString key = keys.filePath(QStringLiteral("id work"));
    {
        QFile file(key);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("key\n");
    }
    CEnvMng& env = CEnvMng::GetInstance();
    const QXString id = apptest::Seed(u"Web", u"None");

    // Typed, stored, shown again; then a missing file is refused on its own field.
    const auto edit = [&](const QString& typed, const QStringList& messages) {
        SessionInfo info = env.LoadSession(id);
        CDlgSFTPSSNGen dialog(&info, true, nullptr);
        showActive(&dialog);
        EXPECT_EQ(dialog.GetKeyFileButton()->accessibleName(), "Choose the key file");
        dialog.GetKeyFileEdit()->setText(typed);
        boxes.Clear();
        boxes.Answer("OK");
        QTest::mouseClick(dialog.GetOkButton(), Qt::LeftButton);
        EXPECT_EQ(boxes.GetTexts(), messages);
        if (dialog.result() == kDialogOk)
            EXPECT_TRUE(env.SaveSession(info, id));
        else
            EXPECT_EQ(QApplication::focusWidget(), dialog.GetKeyFileEdit());
        return dialog.result();
    };
    // This helper reports what a freshly built, never-shown dialog puts in the key file field for
    // the stored session.
    const auto shown = [&] {
        SessionInfo info = env.LoadSession(id);
        return CDlgSFTPSSNGen(&info, true, nullptr).GetKeyFileEdit()->text();
    };

    EXPECT_EQ(shown(), "");
    EXPECT_EQ(edit(key, {}), kDialogOk);
    EXPECT_EQ(shown(), key);
    // The store keeps the path as a KEYFILE line, written out whole with its space.
    EXPECT_TRUE(apptest::ReadUserFile("session.ini").contains("KEYFILE=" + key + "\n"));

    // A path to a file that does not exist is refused with result 0, and the earlier stored path
    // stays.
    EXPECT_EQ(edit(keys.filePath("missing"), {"The key file does not exist!"}), 0);
    EXPECT_EQ(shown(), key);

    // Saving with an empty path removes the KEYFILE line entirely instead of storing an empty
    // value.
    EXPECT_EQ(edit(QString(), {}), kDialogOk);
    EXPECT_EQ(shown(), "");
    EXPECT_FALSE(apptest::ReadUserFile("session.ini").contains("KEYFILE"));
}

// The title is built from the name, then host and port. With m_bRetry left as constructed, the
// retry prompt shows. With the record's default m_bSaveId, the stored user ID is filled in and
// focus goes to the password.
TEST_F(DialogsTest, LoginDialogPromptsAndFocus)
{
    SessionInfo info = storedRecord();
    info.m_bSavePassword = false;
    info.m_strPassword = QXString();
    CDlgLoginSFTP retry(info, nullptr);
    EXPECT_EQ(retry.windowTitle(), "[Web][www.example.com:2222]");
    showActive(&retry);
    Settle();
    EXPECT_EQ(retry.GetPromptLabel()->text(), "Login failed and try again.");
    EXPECT_EQ(retry.GetUserIdEdit()->text(), "deploy");
    EXPECT_EQ(QApplication::focusWidget(), retry.GetPasswordEdit());
    // The first dialog is hidden so the second can become the active window.
    retry.hide();

    info.m_bSaveId = false;
    CDlgLoginSFTP first(info, nullptr);
    // m_bRetry is changed after construction but before showing, and the prompt follows it, so the
    // prompt is chosen when the dialog is shown.
    first.m_bRetry = false;
    showActive(&first);
    Settle();
    EXPECT_EQ(first.GetPromptLabel()->text(), "Proceed with the initial login.");
    EXPECT_TRUE(first.GetUserIdEdit()->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), first.GetUserIdEdit());
}

// Both fields start empty: m_bSaveId is false, and the password is cleared. The first Login click
// reports the user ID. After a user ID is typed, the second reports the password and moves focus
// there.
TEST_F(DialogsTest, LoginDialogChecksAndHandsBackWhatWasTyped)
{
    SessionInfo info = storedRecord();
    info.m_bSaveId = false;
    CDlgLoginSFTP dialog(info, nullptr);
    showActive(&dialog);
    dialog.GetPasswordEdit()->clear();
    QTest::mouseClick(dialog.GetLoginButton(), Qt::LeftButton);
    QTest::keyClicks(dialog.GetUserIdEdit(), "  alice ");
    QTest::mouseClick(dialog.GetLoginButton(), Qt::LeftButton);
    EXPECT_EQ(boxes.GetTexts(), (QStringList{"The User ID must not be empty!", "The User Password must not be empty!"}));
    EXPECT_EQ(QApplication::focusWidget(), dialog.GetPasswordEdit());
    EXPECT_EQ(dialog.result(), 0);
    QTest::keyClicks(dialog.GetPasswordEdit(), " p w ");
    // Return in the password field accepts like the Login button. The user ID comes back trimmed,
    // but the password keeps its spaces. The two save flags follow the record: ID not saved,
    // password saved.
    QTest::keyClick(dialog.GetPasswordEdit(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), kDialogOk);
    EXPECT_EQ(dialog.m_strUserID, QXString(u"alice"));
    EXPECT_EQ(dialog.m_strPasswd, QXString(u" p w "));
    EXPECT_FALSE(dialog.m_bSaveID);
    EXPECT_TRUE(dialog.m_bSavePasswd);

    CDlgLoginSFTP cancelled(info, nullptr);
    showActive(&cancelled);
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    EXPECT_EQ(cancelled.result(), kDialogCancel);
}

} // namespace
