// The remote pane against the OpenSSH test server: listing and fill rules, navigation,
// rename and new folder in place, delete with its questions, keys, copy and the
// requests handed to the controller.
#include "RecordingPaneHost.h"
#include "ScriptedMessageBox.h"
#include "tests/sftp/SftpTestBase.h"
#include "SshdServer.h"
#include "AsyncSshServer.h"

#include "app/SessionInfo.h"
#include "controls/QXQtString.h"
#include "session/CRemoteView.h"
#include "session/QXClipboardFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch folder on the shared server, a client session opened under id
// "s", and a shown, active CRemoteView wired to a RecordingPaneHost. The message boxes the pane
// raises are answered from m_boxes' script, and the listing events the session records are
// forwarded to the pane by the hook that Connect installs.
class RemoteViewTest : public qxtest::SftpTest {
protected:
    void SetUp() override
    {
        // The base setup runs before the server is fetched, so it has run even when the test is
        // then skipped.
        SftpTest::SetUp();
        m_server = &qxtest::SshdServer::Shared();
        // GTEST_SKIP in SetUp skips the test body, so no test runs against a server that failed to
        // start.
        if (!m_server->ok())
            GTEST_SKIP() << "sshd test server unavailable: " << m_server->error();
        // An empty path means no scratch folder could be made; every helper below joins names onto
        // m_root.
        m_root = m_server->NewScratchDir();
        ASSERT_FALSE(m_root.empty());
        Connect(m_server->host(), m_server->port(), m_server->user(), m_server->password());
    }

    void Connect(const std::string& host, int port, const std::string& user, const std::string& password)
    {
        // The hook is installed before open, so the session's first listing event is already
        // forwarded.
        m_events.setHook([this](const qxtest::SftpEvent& e) {
            // What the controller does with a listing event: hand it to the pane on its thread.
            if (e.cmd == 2 && e.evt == 1 && e.status == 0 && m_bForward) {
                // The JSON is copied because the queued lambda runs later, after the reference `e`
                // may no longer be valid.
                const std::string json = e.json;
                // Using the pane as the context object runs the call on the pane's thread, and Qt
                // drops the call if the pane is already destroyed.
                QMetaObject::invokeMethod(
                    m_pane.get(),
                    [this, json] {
                        m_pane->OnRequest(QXString(u"disppath"), QXString(), &json);
                        // The count rises only after OnRequest has returned, so a waiter in Listed
                        // sees the pane already updated.
                        ++m_nDelivered;
                    },
                    Qt::QueuedConnection);
            }
        });
        ASSERT_TRUE(open(u"s", host, port, user, password, m_events));
        m_session.m_strSessionId = u"s";
        m_session.m_strUserId = QXString(user);
        // The last remote path is the scratch folder, so "initpath" in Init lists m_root.
        // FillRulesAndColumns checks exactly that.
        m_session.m_strLastRemotePath = QXString(m_root);
        m_pane = std::make_unique<CRemoteView>();
        m_pane->SetSession(&m_host, &m_session, m_client.get());
        m_pane->resize(640, 420);
        m_pane->show();
        m_pane->activateWindow();
        // The key tests need real focus, which only an active window gets.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pane.get()));
    }

    void TearDown() override
    {
        // Forwarding stops first, so a listing that arrives late queues nothing while the session
        // and the pane are taken down.
        m_bForward = false;
        SftpTest::TearDown();
        m_pane.reset();
    }

    // Runs an action that lists, and waits until its listing was handed to the pane.
    bool Listed(const std::function<void()>& action)
    {
        // Only deliveries after this snapshot count, so a listing still in flight from an earlier
        // step does not satisfy the wait.
        const int before = m_nDelivered;
        action();
        // This returns false after 20 seconds without a delivery, and callers assert on that
        // result.
        return QTest::qWaitFor([&] { return m_nDelivered > before; }, 20000);
    }
    // Waits until `count` listings asked for after event `mark` have ended, then checks
    // that no more were asked for.
    void SettleListings(size_t mark, int count)
    {
        // The counter rereads the recorder's events on each call, from index `mark` on, and counts
        // those with cmd 2 and the given evt.
        auto counted = [&](uint8_t evt) {
            int n = 0;
            const auto events = m_events.all();
            for (size_t i = mark; i < events.size(); ++i)
                n += events[i].cmd == 2 && events[i].evt == evt;
            return n;
        };
        // With count 0 this wait passes at once, so a check for "nothing asked for" rests on the
        // pause below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return counted(2) >= count; }, 20000)) << "a listing did not end";
        // The short pause gives an unexpected extra request time to be recorded before the exact
        // count is checked.
        QTest::qWait(100);
        EXPECT_EQ(counted(0), count) << "listings asked for";
    }

    void Make(const std::string& rel, const std::string& content = "x")
    {
        const fs::path p = fs::path(m_root) / rel;
        fs::create_directories(p.parent_path());
        writeFile(p, content);
        // GiveToUser is called on the whole root after each change, so newly made entries are
        // covered too.
        m_server->GiveToUser(m_root);
    }
    void MakeDir(const std::string& rel)
    {
        fs::create_directories(fs::path(m_root) / rel);
        m_server->GiveToUser(m_root);
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const QXFileRow& row : m_pane->GetModel()->Rows())
            names.push_back((row.bFile ? "f:" : "d:") + row.name.toStdString());
        return names;
    }
    int RowOf(const char* name) const
    {
        const auto& rows = m_pane->GetModel()->Rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == QString::fromUtf8(name))
                return static_cast<int>(i);
        }
        // A name that is not in the model gives -1, and callers assert that the result is not
        // negative.
        return -1;
    }
    void Select(std::initializer_list<const char*> names)
    {
        QTableView* view = m_pane->GetView();
        // Any earlier selection is cleared, so only the given names end up selected, each as a
        // whole row.
        view->clearSelection();
        for (const char* name : names) {
            const int row = RowOf(name);
            ASSERT_GE(row, 0) << name;
            view->selectionModel()->select(m_pane->GetModel()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // The pane acts on keys only while the list has the focus, so the list is focused after
        // selecting.
        view->setFocus();
    }
    // The open rename editor of a row, or null.
    QLineEdit* EditorOf(int row) const
    {
        // The rename editor sits as the index widget of column 0, and any other widget or none
        // gives null.
        return qobject_cast<QLineEdit*>(m_pane->GetView()->indexWidget(m_pane->GetModel()->index(row, 0)));
    }
    // Enter in the editor commits on the next turn of the event loop.
    static void Commit(QLineEdit* editor, const QString& text)
    {
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        // processEvents lets the queued commit run.
        QApplication::processEvents();
        // DeferredDelete events are flushed explicitly because processEvents alone does not
        // deliver them. This way a closed editor is really gone before EditorOf is asked again.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool Init()
    {
        // "initpath" carries no JSON. The pane lists its session's last remote path.
        return Listed([&] { m_pane->OnRequest(QXString(u"initpath"), QXString(), nullptr); });
    }

    qxtest::SshdServer* m_server = nullptr;
    std::string m_root;
    qxtest::EventRecorder m_events;
    SessionInfo m_session;
    RecordingPaneHost m_host;
    ScriptedMessageBox m_boxes;
    std::unique_ptr<CRemoteView> m_pane;
    // The flag starts true, so listings flow to the pane until a test holds them back.
    std::atomic<bool> m_bForward{true};
    // This is touched only on the GUI thread: the queued lambda increments it and Listed polls it.
    int m_nDelivered = 0;
};

TEST_F(RemoteViewTest, FillRulesAndColumns)
{
    MakeDir("zeta");
    Make("a.tar.gz", "12345");
    MakeDir("alpha");
    // Of the six entries made, ".profile" is the hidden one, so five rows are expected.
    Make(".profile");
    Make("noext", std::string(1500, 'x'));
    {
        // The stream is closed at the end of this block, before the file is resized.
        std::ofstream big(fs::path(m_root) / "big.iso");
    }
    // The file is grown sparsely to 5,000,000,000 bytes, which the size column must show as "5
    // GB".
    fs::resize_file(fs::path(m_root) / "big.iso", 5000000000ULL);
    m_server->GiveToUser(m_root);

    ASSERT_TRUE(Init());
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root));
    EXPECT_EQ(m_pane->GetPathBox()->text().toStdString(), m_root);
    const auto names = Names();
    // Folders come first: the two folders "zeta" and "alpha" take rows 0 and 1 ahead of every
    // file.
    ASSERT_EQ(names.size(), 5u) << "hidden entries are not listed";
    EXPECT_EQ(names[0].substr(0, 2), "d:");
    EXPECT_EQ(names[1].substr(0, 2), "d:");
    const QXFileListModel& m = *m_pane->GetModel();
    const struct {
        const char* name;
        const char* ext;
        const char* size;
    } cases[] = {{"zeta", "Dir", ""}, {"a.tar.gz", "gz", "5 B"}, {"noext", "", "1 KB"}, {"big.iso", "iso", "5 GB"}};
    for (const auto& c : cases) {
        const int row = RowOf(c.name);
        ASSERT_GE(row, 0) << c.name;
        EXPECT_EQ(m.data(m.index(row, 1), Qt::DisplayRole).toString().toStdString(), c.ext) << c.name;
        EXPECT_EQ(m.data(m.index(row, 2), Qt::DisplayRole).toString().toStdString(), c.size) << c.name;
        // Column 3 is expected to be empty for every row, folders and files alike.
        EXPECT_TRUE(m.data(m.index(row, 3), Qt::DisplayRole).toString().isEmpty());
        // PathOf joins the listed folder and the name with a single "/".
        EXPECT_EQ(m.PathOf(row), QXString(m_root + "/" + c.name));
    }
}

TEST_F(RemoteViewTest, NavigationAndFailedListingsChangeNothing)
{
    MakeDir("sub/deeper");
    Make("file.txt");
    ASSERT_TRUE(Init());

    // A file double-clicked does nothing; a folder opens.
    const int before = m_nDelivered;
    size_t mark = m_events.size();
    // doubleClicked is a signal. Calling it emits it as a real double-click on column 0 would.
    m_pane->GetView()->doubleClicked(m_pane->GetModel()->index(RowOf("file.txt"), 0));
    // Zero listings asked for: a file never starts a listing.
    SettleListings(mark, 0);
    EXPECT_EQ(m_nDelivered, before);
    ASSERT_TRUE(Listed([&] { m_pane->GetView()->doubleClicked(m_pane->GetModel()->index(RowOf("sub"), 0)); }));
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root + "/sub"));
    EXPECT_EQ(Names(), std::vector<std::string>{"d:deeper"});

    // Backspace in the list goes up too, and F5 lists the folder again.
    m_pane->GetView()->setFocus();
    ASSERT_TRUE(Listed([&] { QTest::keyClick(m_pane->GetView(), Qt::Key_Backspace); }));
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root));
    // The file is created after the listing, so it can only appear through the F5 reread.
    Make("later.txt");
    ASSERT_TRUE(Listed([&] { QTest::keyClick(m_pane->GetView(), Qt::Key_F5); }));
    EXPECT_GE(RowOf("later.txt"), 0);
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root));

    // A file typed into the path box passes the existence test but cannot be listed:
    // path, box and rows stay.
    const auto rowsBefore = Names();
    m_pane->GetPathBox()->setText(QString::fromStdString(m_root + "/file.txt"));
    mark = m_events.size();
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Return);
    // Exactly one listing is asked for and ends, yet the pane keeps its old path, box text and
    // rows.
    SettleListings(mark, 1);
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root));
    EXPECT_EQ(m_pane->GetPathBox()->text().toStdString(), m_root);
    EXPECT_EQ(Names(), rowsBefore);

    // A missing path is refused with the message.
    m_pane->GetPathBox()->setText(QString::fromStdString(m_root + "/missing"));
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Return);
    // The refusal happens before any listing: the message is shown and the box is put back to the
    // current path.
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("That path does not exist on the remote drive.")});
    EXPECT_EQ(m_pane->GetPathBox()->text().toStdString(), m_root);

    // An existing folder typed in is listed.
    m_pane->GetPathBox()->setText(QString::fromStdString(m_root + "/sub/deeper"));
    ASSERT_TRUE(Listed([&] { QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Return); }));
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root + "/sub/deeper"));

    // Parent from a folder right under the root lists the root; at the root it does nothing.
    m_session.m_strLastRemotePath = u"/home";
    ASSERT_TRUE(Init());
    ASSERT_TRUE(Listed([&] { m_pane->OnToolCommand(CRemoteView::CmdParent); }));
    EXPECT_EQ(m_pane->GetCurPath(), QXString(u"/"));
    mark = m_events.size();
    m_pane->OnToolCommand(CRemoteView::CmdParent);
    // At "/" the parent command asks for no listing at all.
    SettleListings(mark, 0);
    EXPECT_EQ(m_pane->GetCurPath(), QXString(u"/"));
}

TEST_F(RemoteViewTest, OnlyTheNewestDisplayListingIsShownAndUnknownIdsAreIgnored)
{
    MakeDir("one");
    MakeDir("two");
    ASSERT_TRUE(Init());
    // Hold the events back and hand them over in the reverse order.
    m_bForward = false;
    const size_t mark = m_events.size();
    m_pane->OnSelectDirectory(QXString(m_root + "/one"));
    m_pane->OnSelectDirectory(QXString(m_root + "/two"));
    std::string one, two;
    const bool both = QTest::qWaitFor([&] {
        const auto events = m_events.all();
        for (size_t i = mark; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.cmd == 2 && e.evt == 1 && e.status == 0) {
                // Each captured listing is sorted by the "rootpath" in its parsed info, so its
                // arrival order does not matter.
                const std::string root = e.parsed["info"]["rootpath"].asString();
                (root == m_root + "/one" ? one : two) = e.json;
            }
        }
        return !one.empty() && !two.empty();
    }, 20000);
    ASSERT_TRUE(both);
    ASSERT_FALSE(one.empty() || two.empty());
    m_pane->OnRequest(QXString(u"disppath"), QXString(), &two);
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root + "/two"));
    m_pane->OnRequest(QXString(u"disppath"), QXString(), &one);
    // "two" was asked for last and was shown first, so the older "one" delivered afterwards must
    // not replace it.
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root + "/two")) << "the older listing arrived late";
    // The same id again, or an id never asked for, is ignored; so is a text that is not JSON.
    m_pane->OnRequest(QXString(u"disppath"), QXString(), &one);
    // The id "XYZ" was never handed out by this pane, so this listing of "/" must not be shown.
    const std::string foreign = "{\"itemid\":\"XYZ\",\"info\":{\"rootpath\":\"/\",\"member\":[]}}";
    m_pane->OnRequest(QXString(u"disppath"), QXString(), &foreign);
    // The text is cut off after its first key, so it cannot be parsed.
    const std::string broken = "{\"itemid\":";
    m_pane->OnRequest(QXString(u"disppath"), QXString(), &broken);
    EXPECT_EQ(m_pane->GetCurPath(), QXString(m_root + "/two"));
}

TEST_F(RemoteViewTest, RenameInPlace)
{
    Make("a.txt", "A");
    Make("b.txt", "B");
    ASSERT_TRUE(Init());
    QTableView* view = m_pane->GetView();

    const struct {
        const char* typed;
        bool renamed;
    } cases[] = {{"b.txt", false}, {"x/y", false}, {"..", false}, {"", false}, {"a.txt", false}, {"c d .txt", true}};
    for (const auto& c : cases) {
        Select({"a.txt"});
        QTest::keyClick(view, Qt::Key_F2);
        QLineEdit* editor = EditorOf(RowOf("a.txt"));
        ASSERT_NE(editor, nullptr) << c.typed;
        Commit(editor, QString::fromUtf8(c.typed));
        EXPECT_EQ(fs::exists(fs::path(m_root) / "a.txt"), !c.renamed) << c.typed;
        // The other file keeps its content, so no case overwrote it.
        EXPECT_EQ(readFile(fs::path(m_root) / "b.txt"), "B") << c.typed;
        EXPECT_EQ(RowOf(c.renamed ? c.typed : "a.txt") >= 0, true) << c.typed;
    }
    EXPECT_EQ(readFile(fs::path(m_root) / "c d .txt"), "A");
    ASSERT_GE(RowOf("c d .txt"), 0);
    EXPECT_EQ(m_pane->GetModel()->PathOf(RowOf("c d .txt")), QXString(m_root + "/c d .txt"));
    // None of the refused names raised a message box.
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());

    // Without a selection: the message, no editor.
    view->clearSelection();
    m_pane->OnToolCommand(CRemoteView::CmdRename);
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("No file selected.")});
}

TEST_F(RemoteViewTest, NewFolderTakesAFreeNameAndOpensItsEditor)
{
    MakeDir("New Folder");
    // A file named "New Folder1" blocks that name as well, so the first free name is "New
    // Folder2".
    Make("New Folder1");
    ASSERT_TRUE(Init());
    m_pane->OnToolCommand(CRemoteView::CmdNewFolder);
    EXPECT_TRUE(fs::is_directory(fs::path(m_root) / "New Folder2"));
    const int row = RowOf("New Folder2");
    // The new folder is appended as the last row rather than sorted in among the others.
    ASSERT_EQ(row, m_pane->GetModel()->rowCount() - 1);
    EXPECT_FALSE(m_pane->GetModel()->RowAt(row).bFile);
    QLineEdit* editor = EditorOf(row);
    ASSERT_NE(editor, nullptr);
    Commit(editor, QStringLiteral("named"));
    // The rename keeps the row in place.
    EXPECT_EQ(RowOf("named"), row);
    EXPECT_TRUE(fs::is_directory(fs::path(m_root) / "named"));

    // A folder that cannot be made adds no row.
    fs::permissions(m_root, fs::perms::owner_write, fs::perm_options::remove);
    const int rows = m_pane->GetModel()->rowCount();
    m_pane->OnToolCommand(CRemoteView::CmdNewFolder);
    // Permission is restored right after the command and before the check, so later cleanup can
    // still write there.
    fs::permissions(m_root, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(m_pane->GetModel()->rowCount(), rows);
}

TEST_F(RemoteViewTest, DeleteAsksOnceAndStopsWhenTold)
{
    Make("a");
    Make("b");
    Make("c");
    MakeDir("dir");
    ASSERT_TRUE(Init());

    Select({"c", "a", "dir"});
    m_boxes.Answer(QStringLiteral("No"));
    m_pane->OnToolCommand(CRemoteView::CmdDelete);
    // A single question counts all three selected items, files and folder together.
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("Delete the 3 selected item(s)?\nThis cannot be undone.")});
    EXPECT_TRUE(fs::exists(fs::path(m_root) / "a") && fs::exists(fs::path(m_root) / "c"));
    // Answering No deletes nothing and sends nothing to the controller.
    EXPECT_TRUE(m_host.requests.empty());

    // Yes: files are deleted at once, the folder goes to the controller, the list is read again.
    m_boxes.Clear();
    m_boxes.Answer(QStringLiteral("Yes"));
    // After Yes, the pane deletes the files itself and then lists the folder again.
    ASSERT_TRUE(Listed([&] { m_pane->OnToolCommand(CRemoteView::CmdDelete); }));
    EXPECT_FALSE(fs::exists(fs::path(m_root) / "a"));
    EXPECT_FALSE(fs::exists(fs::path(m_root) / "c"));
    ASSERT_EQ(m_host.requests.size(), 1u);
    // The folder goes to the controller as a request to target 2, with the folder's path as the
    // sub-type and no JSON.
    EXPECT_EQ(m_host.requests[0].target, 2);
    EXPECT_EQ(m_host.requests[0].type, "delfolder");
    EXPECT_EQ(m_host.requests[0].subType, m_root + "/dir");
    EXPECT_EQ(m_host.requests[0].json, "<null>");
}

TEST_F(RemoteViewTest, AFailedFileDeleteAsksWhetherToGoOn)
{
    Make("a");
    Make("b");
    Make("c");
    ASSERT_TRUE(Init());
    // In list order: the first is deleted, the second fails (its row stays), No keeps the third.
    const auto rows = m_pane->GetModel()->Rows();
    ASSERT_EQ(rows.size(), 3u);
    const std::string first = rows[0].name.toStdString(), second = rows[1].name.toStdString(),
                      third = rows[2].name.toStdString();
    // The middle file is removed beforehand, so deleting it fails while its row is still listed.
    fs::remove(fs::path(m_root) / second);
    Select({"a", "b", "c"});
    m_boxes.Answer(QStringLiteral("Yes"));
    // The first answer confirms the delete and the second answers the failure question with No.
    m_boxes.Answer(QStringLiteral("No"));
    const int before = m_nDelivered;
    const size_t mark = m_events.size();
    m_pane->OnToolCommand(CRemoteView::CmdDelete);
    // No stops the run before any listing is asked for.
    SettleListings(mark, 0);
    ASSERT_EQ(m_boxes.GetTexts().size(), 2);
    EXPECT_EQ(m_boxes.GetTexts()[1].toStdString(),
              "\"" + m_root + "/" + second + "\" deletion failed.\nDo you want to proceed with the rest of the files?");
    EXPECT_FALSE(fs::exists(fs::path(m_root) / first));
    EXPECT_TRUE(fs::exists(fs::path(m_root) / third));
    EXPECT_EQ(m_nDelivered, before) << "No stops without listing again";
}

TEST_F(RemoteViewTest, KeysActOnlyWhileTheListHasTheFocus)
{
    Make("a");
    Make("b");
    ASSERT_TRUE(Init());
    Select({"b", "a"});
    QTableView* view = m_pane->GetView();

    // In the path box: Delete, F2 and the Ctrl combinations do nothing to files.
    m_pane->GetPathBox()->setFocus();
    // In the path box these keys act on the text, so no message box is raised and no request is
    // sent.
    for (auto [key, mods] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_F2, Qt::NoModifier}, {Qt::Key_D, Qt::ControlModifier},
             {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier}}) {
        QTest::keyClick(m_pane->GetPathBox(), key, mods);
    }
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    EXPECT_TRUE(m_host.requests.empty());

    // In the rename editor: Delete edits the text only.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F2);
    // F2 opens the editor on the selected row nearest the top, whatever order the rows were
    // selected in.
    const int first = std::min(RowOf("a"), RowOf("b"));
    QLineEdit* editor = EditorOf(first);
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Delete);
    // Escape closes the editor without renaming, so "a" still exists.
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    EXPECT_TRUE(fs::exists(fs::path(m_root) / "a"));

    // In the list.
    view->setFocus();
    // Ctrl+Shift+D and Ctrl+F2 are bound to nothing, so they raise no request and open no editor.
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_F2, Qt::ControlModifier);
    EXPECT_TRUE(m_host.requests.empty());
    EXPECT_EQ(EditorOf(first), nullptr) << "Ctrl+F2 opens no editor";
    // Selected as b then a; the document follows the list's order.
    const std::string one = first == RowOf("a") ? "a" : "b", two = one == "a" ? "b" : "a";
    const std::string doc = "{\"list\":[{\"isfile\":1,\"path\":\"" + m_root + "/" + one + "\",\"name\":\"" + one
                            + "\"},{\"isfile\":1,\"path\":\"" + m_root + "/" + two + "\",\"name\":\"" + two
                            + "\"}],\"frontqueue\":true}";
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    // The two Ctrl+V presses add no request: only three are expected.
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(m_host.requests.size(), 3u);
    // Ctrl+D sends "download" with no sub-type, Ctrl+Shift+C sends "download" with "setclipboard",
    // and Ctrl+C sends "remotecopy". All three carry the same selection document.
    EXPECT_EQ(m_host.requests[0].type + "|" + m_host.requests[0].subType, "download|");
    EXPECT_EQ(m_host.requests[0].json, doc) << "selection document in list order";
    EXPECT_EQ(m_host.requests[1].type + "|" + m_host.requests[1].subType, "download|setclipboard");
    EXPECT_EQ(m_host.requests[1].json, doc);
    EXPECT_EQ(m_host.requests[2].type + "|" + m_host.requests[2].subType, "remotecopy|");
    EXPECT_EQ(m_host.requests[2].json, doc);
    // Ctrl+C hands the copy to the controller and leaves the pane's own copy list empty.
    EXPECT_TRUE(m_pane->GetCopyList().empty());
}

TEST_F(RemoteViewTest, UploadPasteAndTheContextMenu)
{
    Make("a");
    ASSERT_TRUE(Init());
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const QString file = local.path() + QStringLiteral("/x #1.txt");
    writeFile(file.toStdString(), "x");
    QDir(local.path()).mkdir(QStringLiteral("folder"));

    // Plain text on the clipboard holds no file list, and nothing is selected, so every menu entry
    // is expected to be disabled.
    QApplication::clipboard()->setText(QStringLiteral("plain"));
    m_pane->GetView()->clearSelection();
    auto entries = m_pane->MenuEntries();
    ASSERT_EQ(entries.size(), 5u);
    const char* texts[] = {"DownLoad\t(Ctrl+D)", "Rename\t(F2)", "Delete\t(Del)", "Download Copy\t(Ctrl+Shift+C)",
                           "Upload Paste\t(Ctrl+Shift+V)"};
    // These are the ids the entries are expected to carry, in menu order.
    const int ids[] = {2, 4, 5, 11, 12};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].text.toStdString(), texts[i]);
        EXPECT_EQ(entries[i].id, ids[i]);
        EXPECT_FALSE(entries[i].enabled) << texts[i];
    }
    m_pane->OnToolCommand(CRemoteView::CmdUploadPaste);
    // With no file list on the clipboard, Upload Paste sends nothing.
    EXPECT_TRUE(m_host.requests.empty()) << "no file list on the clipboard";

    QApplication::clipboard()->setMimeData(QXClipboardFiles::Make(
        {file, local.path() + QStringLiteral("/folder"), local.path() + QStringLiteral("/gone")}));
    Select({"a"});
    for (const auto& e : m_pane->MenuEntries())
        EXPECT_TRUE(e.enabled) << e.text.toStdString();
    m_pane->GetView()->setFocus();
    // Ctrl+Shift+V in the list does the same as the Upload Paste command.
    QTest::keyClick(m_pane->GetView(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(m_host.requests.size(), 1u);
    EXPECT_EQ(m_host.requests[0].type, "upload");
    // The missing path is left out, the folder is marked isfile 0, and a name with a space and '#'
    // passes through unchanged.
    EXPECT_EQ(m_host.requests[0].json, "{\"list\":[{\"isfile\":1,\"path\":\"" + file.toStdString()
                                           + "\",\"name\":\"x #1.txt\"},{\"isfile\":0,\"path\":\"" + local.path().toStdString()
                                           + "/folder\",\"name\":\"folder\"}],\"frontqueue\":true}");
}

// Names a server sends that would leave the folder never reach the list.
class RemoteViewFaultTest : public RemoteViewTest {
protected:
    void SetUp() override
    {
        // The base SftpTest setup is called directly, skipping RemoteViewTest::SetUp, so no
        // session is opened on the OpenSSH server.
        SftpTest::SetUp();
        m_async = &qxtest::AsyncSshServer::Shared();
        if (!m_async->ok())
            GTEST_SKIP() << "asyncssh test server unavailable: " << m_async->error();
        // m_root is the path as the server reports it, and on local disk it lies under
        // m_async->root(), as the test below shows.
        m_root = m_async->NewScratchDir();
        Connect(m_async->host(), m_async->port(), m_async->user(), m_async->password());
    }
    void TearDown() override
    {
        // Reset runs only when SetUp got as far as fetching the server.
        if (m_async)
            m_async->Reset();
        // The parent teardown stops forwarding before the session and the pane go.
        RemoteViewTest::TearDown();
    }
    qxtest::AsyncSshServer* m_async = nullptr;
};

TEST_F(RemoteViewFaultTest, UnsafeNamesNeverAppear)
{
    writeFile(m_async->root() + m_root + "/plain", "p");
    // ExtraEntries adds these names to the server's listing of m_root.
    ASSERT_TRUE(m_async->ExtraEntries(m_root, {"a/b", "..", ".", "../../etc/passwd", "ok name "}));
    ASSERT_TRUE(Init());
    auto names = Names();
    // The names are sorted before comparing, so only the set of names counts here and not the
    // pane's order.
    std::sort(names.begin(), names.end());
    // A trailing space is kept exactly as the server sent it.
    EXPECT_EQ(names, (std::vector<std::string>{"f:ok name ", "f:plain"})) << "exact names, unsafe ones left out";
}

} // namespace
