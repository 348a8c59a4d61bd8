// The local pane on temp folders: fill rules and columns, navigation and the path box,
// rename and new folder in place, delete with its question, keys, the clipboard and paste.
#include "RecordingPaneHost.h"
#include "ScriptedMessageBox.h"

#include "app/SessionInfo.h"
#include "controls/QXQtString.h"
#include "session/CLocalView.h"
#include "session/QXClipboardFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Each test gets its own root folder inside the temporary directory. The clipboard is cleared
// first, so a paste never sees files copied by an earlier test.
class LocalViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = fs::path(m_tmp.path().toStdString()) / "root";
        fs::create_directory(m_root);
        QApplication::clipboard()->clear();
    }
    // Files must be written before Open, because SetSession lists the stored last local path at
    // once. The window is shown and activated first, so focus-dependent key handling works in the
    // tests.
    void Open()
    {
        m_session.m_strLastLocalPath = QXString(m_root.string());
        m_pane = std::make_unique<CLocalView>();
        m_pane->resize(600, 400);
        m_pane->show();
        m_pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pane.get()));
        m_pane->SetSession(&m_host, &m_session);
    }
    // Unlike a plain ofstream, this creates missing parent folders.
    static void Write(const fs::path& p, const std::string& text = "x")
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const QXFileRow& row : m_pane->GetModel()->Rows())
            names.push_back((row.bFile ? "f:" : "d:") + row.name.toStdString());
        return names;
    }
    // Returns -1 when no row has the name, which the tests use to check whether an entry is listed
    // after a refresh.
    int RowOf(const std::string& name) const
    {
        const auto& rows = m_pane->GetModel()->Rows();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name.toStdString() == name)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Selects whole rows by name after clearing, and asserts that each name is listed. An empty
    // list just clears. Focus goes to the view so a following key acts on the list.
    void Select(std::initializer_list<std::string> names)
    {
        QTableView* view = m_pane->GetView();
        view->clearSelection();
        for (const std::string& name : names) {
            const int row = RowOf(name);
            ASSERT_GE(row, 0) << name;
            view->selectionModel()->select(m_pane->GetModel()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        view->setFocus();
    }
    // The in-place rename editor sits as an index widget on column 0. The result is nullptr when
    // no editor is open there.
    QLineEdit* EditorOf(int row) const
    {
        return qobject_cast<QLineEdit*>(m_pane->GetView()->indexWidget(m_pane->GetModel()->index(row, 0)));
    }
    // Return commits the edit. processEvents lets the commit run, and sending DeferredDelete
    // destroys the editor so later EditorOf calls see no stale widget.
    static void Commit(QLineEdit* editor, const QString& text)
    {
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Focus is moved to the view first, because the pane only acts on keys while the list has
    // focus.
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        m_pane->GetView()->setFocus();
        QTest::keyClick(m_pane->GetView(), key, mods);
    }
    QString Cur() const { return ToQString(m_pane->GetCurPath()); }

    // Members are destroyed in reverse order, so m_pane goes before the host and session it holds
    // pointers to, and m_tmp goes last.
    QTemporaryDir m_tmp;
    fs::path m_root;
    SessionInfo m_session;
    RecordingPaneHost m_host;
    // Records each shown message text and replies with queued answers or an answer function.
    ScriptedMessageBox m_boxes;
    std::unique_ptr<CLocalView> m_pane;
};

TEST_F(LocalViewTest, FillRulesAndColumns)
{
    // The files cover a hidden file and a name with a trailing space, which must both be listed.
    // The two folders must come before the files.
    Write(m_root / "b.txt", "hello");
    fs::create_directory(m_root / "zdir");
    Write(m_root / ".hidden");
    Write(m_root / "trail ");
    fs::create_directory(m_root / "adir");
    Open();
    EXPECT_EQ(Cur().toStdString(), m_root.string());
    EXPECT_EQ(m_pane->GetPathBox()->text().toStdString(), m_root.string());
    const auto names = Names();
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0].substr(0, 2), "d:");
    EXPECT_EQ(names[1].substr(0, 2), "d:");
    const QXFileListModel& m = *m_pane->GetModel();
    const int file = RowOf("b.txt");
    // Column 1 holds the extension, column 2 the size text ("5 B" for the 5-byte file) and column
    // 3 the time as date and clock.
    EXPECT_EQ(m.data(m.index(file, 1), Qt::DisplayRole).toString(), QStringLiteral("txt"));
    EXPECT_EQ(m.data(m.index(file, 2), Qt::DisplayRole).toString(), QStringLiteral("5 B"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(m.data(m.index(file, 3), Qt::DisplayRole).toString())
                    .hasMatch());
    const int dir = RowOf("zdir");
    // A folder shows "Dir" in the type column and leaves its size and time empty.
    EXPECT_EQ(m.data(m.index(dir, 1), Qt::DisplayRole).toString(), QStringLiteral("Dir"));
    EXPECT_TRUE(m.data(m.index(dir, 2), Qt::DisplayRole).toString().isEmpty());
    EXPECT_TRUE(m.data(m.index(dir, 3), Qt::DisplayRole).toString().isEmpty());
    // PathOf joins the current folder and the name without trimming, so the trailing space
    // survives.
    EXPECT_EQ(m.PathOf(RowOf("trail ")), QXString((m_root / "trail ").string()));
}

TEST_F(LocalViewTest, NavigationAndThePathBox)
{
    fs::create_directories(m_root / "sub" / "inner");
    Write(m_root / "file.txt");
    Open();

    // Double-clicking a file does not change the folder; only a folder row opens.
    m_pane->GetView()->doubleClicked(m_pane->GetModel()->index(RowOf("file.txt"), 0));
    EXPECT_EQ(Cur().toStdString(), m_root.string());
    m_pane->GetView()->doubleClicked(m_pane->GetModel()->index(RowOf("sub"), 0));
    EXPECT_EQ(Cur().toStdString(), (m_root / "sub").string());
    EXPECT_EQ(Names(), std::vector<std::string>{"d:inner"});
    // Enter on a folder row opens it too.
    m_pane->GetView()->setCurrentIndex(m_pane->GetModel()->index(0, 0));
    Key(Qt::Key_Return);
    EXPECT_EQ(Cur().toStdString(), (m_root / "sub" / "inner").string());
    // Two Parent steps lead from sub/inner back to root.
    m_pane->OnToolCommand(CLocalView::CmdParent);
    m_pane->OnToolCommand(CLocalView::CmdParent);
    EXPECT_EQ(Cur().toStdString(), m_root.string());

    // A file, a missing path or a relative one typed into the box: the message, nothing changes.
    for (const std::string& typed : {(m_root / "file.txt").string(), (m_root / "missing").string(), std::string("sub")}) {
        m_boxes.Clear();
        m_pane->GetPathBox()->setText(QString::fromStdString(typed));
        QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Return);
        EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("The path does not exist on the drive.")}) << typed;
        EXPECT_EQ(Cur().toStdString(), m_root.string());
        EXPECT_EQ(m_pane->GetPathBox()->text().toStdString(), m_root.string());
    }
    // A trailing slash is accepted, and the stored path comes out without it.
    m_pane->GetPathBox()->setText(QString::fromStdString((m_root / "sub").string() + "/"));
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Return);
    EXPECT_EQ(Cur().toStdString(), (m_root / "sub").string());

    // Parent climbs to "/" and stays there; the caption's root "" means "/".
    m_pane->OnSelectDirectory(QXString(u"/tmp"));
    m_pane->OnToolCommand(CLocalView::CmdParent);
    EXPECT_EQ(Cur(), QStringLiteral("/"));
    m_pane->OnToolCommand(CLocalView::CmdParent);
    EXPECT_EQ(Cur(), QStringLiteral("/"));
    m_pane->OnSelectDirectory(QXString());
    EXPECT_EQ(Cur(), QStringLiteral("/"));

    // "..." with "Local Path" in the box opens the dialog at the current folder.
    QString asked;
    // The dialog is replaced by a lambda that records its start folder. It is reset to {} right
    // after the click, so later tests get the default again.
    CLocalView::SetFolderChooser([&](QWidget*, const QString& start) {
        asked = start;
        return QString::fromStdString((m_root / "sub").string());
    });
    m_pane->GetPathBox()->setText(QStringLiteral("Local Path"));
    m_pane->GetBrowseButton()->click();
    CLocalView::SetFolderChooser({});
    // "Local Path" is not a folder, so the dialog starts at the current folder, "/" from the step
    // above.
    EXPECT_EQ(asked, QStringLiteral("/"));
    EXPECT_EQ(Cur().toStdString(), (m_root / "sub").string());
}

TEST_F(LocalViewTest, AStoredPathThatIsNoFolderFallsBack)
{
    const struct {
        std::string stored;
    } cases[] = {{""}, {(m_root / "gone").string()}, {(m_root / "afile").string()}};
    Write(m_root / "afile");
    // The expected fallback is the Documents location, or the home folder when Documents is not a
    // directory, compared after cleanPath.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(documents).isDir())
        documents = QDir::homePath();
    for (const auto& c : cases) {
        m_session.m_strLastLocalPath = QXString(c.stored);
        CLocalView pane;
        pane.SetSession(&m_host, &m_session);
        EXPECT_EQ(ToQString(pane.GetCurPath()), QDir::cleanPath(documents)) << c.stored;
    }
}

TEST_F(LocalViewTest, RenameNeverReplacesAndNewFolderTakesAFreeName)
{
    Write(m_root / "a.txt", "A");
    Write(m_root / "b.txt", "B");
    fs::create_directory(m_root / "New Folder");
    Open();
    // Each typed name must be refused: an existing file, an existing folder, a name with a slash,
    // ".." and an empty name. Both files keep their content after each attempt.
    for (const char* typed : {"b.txt", "New Folder", "x/y", "..", ""}) {
        Select({"a.txt"});
        Key(Qt::Key_F2);
        QLineEdit* editor = EditorOf(RowOf("a.txt"));
        ASSERT_NE(editor, nullptr) << typed;
        Commit(editor, QString::fromUtf8(typed));
        EXPECT_EQ(Read(m_root / "a.txt"), "A") << typed;
        EXPECT_EQ(Read(m_root / "b.txt"), "B") << typed;
    }
    Select({"a.txt"});
    Key(Qt::Key_F2);
    // A name with a space and "#" is accepted and moves the file.
    Commit(EditorOf(RowOf("a.txt")), QStringLiteral("c #.txt"));
    EXPECT_EQ(Read(m_root / "c #.txt"), "A");
    ASSERT_GE(RowOf("c #.txt"), 0);

    // "New Folder" already exists, so the new folder takes "New Folder1". Its row is last and its
    // editor opens at once, and committing "made" renames it.
    m_pane->OnToolCommand(CLocalView::CmdNewFolder);
    EXPECT_TRUE(fs::is_directory(m_root / "New Folder1"));
    const int row = RowOf("New Folder1");
    ASSERT_EQ(row, m_pane->GetModel()->rowCount() - 1);
    QLineEdit* editor = EditorOf(row);
    ASSERT_NE(editor, nullptr);
    Commit(editor, QStringLiteral("made"));
    EXPECT_TRUE(fs::is_directory(m_root / "made"));
    EXPECT_TRUE(fs::is_directory(m_root / "New Folder")) << "the existing folder is untouched";
}

// Selected row names in list order and the current row's name.
std::vector<std::string> SelectedNames(const CLocalView& pane)
{
    std::vector<std::string> names;
    for (int row : pane.SelectedRows())
        names.push_back(pane.GetModel()->RowAt(row).name.toStdString());
    return names;
}
std::string CurrentName(const CLocalView& pane)
{
    const QModelIndex index = pane.GetView()->currentIndex();
    return index.isValid() ? pane.GetModel()->RowAt(index.row()).name.toStdString() : std::string("<none>");
}

TEST_F(LocalViewTest, AListingStartsWithTheFirstRowCurrentAndSelected)
{
    fs::create_directory(m_root / "sub");
    Write(m_root / "sub" / "inner1");
    Write(m_root / "sub" / "inner2");
    Write(m_root / "a");
    Write(m_root / "b");
    Open();
    EXPECT_EQ(SelectedNames(*m_pane), std::vector<std::string>{"sub"});
    EXPECT_EQ(CurrentName(*m_pane), "sub");
    // Files come after the folders, in the order of the listing.
    const std::string second = m_pane->GetModel()->RowAt(1).name.toStdString();
    // Down moves the current row and the selection together.
    Key(Qt::Key_Down);
    EXPECT_EQ(CurrentName(*m_pane), second) << "Down goes to the second row";
    EXPECT_EQ(SelectedNames(*m_pane), std::vector<std::string>{second});

    // Another folder starts at its top again, and an immediate Delete has a row to ask about.
    m_pane->OnSelectDirectory(QXString((m_root / "sub").string()));
    const std::string first = m_pane->GetModel()->RowAt(0).name.toStdString();
    EXPECT_EQ(SelectedNames(*m_pane), std::vector<std::string>{first});
    EXPECT_EQ(CurrentName(*m_pane), first);
    // Delete right after the folder change finds the first row already selected. With the answer
    // No, it asks about 1 item and the file stays.
    m_boxes.SetAnswerFunction([](const ScriptedMessageBox::Shown&) { return QStringLiteral("No"); });
    Key(Qt::Key_Delete);
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("Delete the 1 selected item(s)?\nThis cannot be undone.")});
    EXPECT_TRUE(fs::exists(m_root / "sub" / first));
}

TEST_F(LocalViewTest, BackspaceGoesUpAndF5ListsAgain)
{
    fs::create_directory(m_root / "sub");
    Write(m_root / "sub" / "inner");
    Open();
    m_pane->OnSelectDirectory(QXString((m_root / "sub").string()));
    ASSERT_EQ(ToQString(m_pane->GetCurPath()).toStdString(), (m_root / "sub").string());
    // Backspace goes up to the parent and the list shows sub again.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(ToQString(m_pane->GetCurPath()).toStdString(), m_root.string());
    EXPECT_GE(RowOf("sub"), 0);
    // A file made after the listing only appears once F5 lists the folder again.
    Write(m_root / "later");
    EXPECT_LT(RowOf("later"), 0);
    Key(Qt::Key_F5);
    EXPECT_GE(RowOf("later"), 0);
    // Not while the path box has the focus: there Backspace edits the text.
    m_pane->GetPathBox()->setFocus();
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Backspace);
    EXPECT_EQ(ToQString(m_pane->GetCurPath()).toStdString(), m_root.string());
}

TEST_F(LocalViewTest, RefreshAndRenameKeepTheSelection)
{
    for (const char* name : {"a", "b", "c", "d"})
        Write(m_root / name);
    Open();
    // A refresh request sent through OnRequest rereads the current folder.
    const auto refresh = [&] { m_pane->OnRequest(QXString(u"refresh"), QXString(), nullptr); };

    struct Case {
        const char* what;
        std::vector<std::string> selected;
        std::string current;
        std::vector<std::string> removed;
        std::vector<std::string> added;
        std::vector<std::string> wantSelected;
        std::string wantCurrent;
    };
    // The selection is kept by name across a refresh. When no selected name is still there, the
    // entry now at the place of the vanished rows becomes both selected and current; for example,
    // with only c selected, removing c selects d.
    const Case cases[] = {
        {"unchanged folder", {"b", "c"}, "c", {}, {}, {"b", "c"}, "c"},
        {"rows move down", {"b", "d"}, "b", {}, {"0new", "0other"}, {"b", "d"}, "b"},
        {"a selected row went away", {"a", "c"}, "a", {"a"}, {}, {"c"}, "c"},
        // The entry now in the place of the rows that went away takes over.
        {"every selected row went away", {"c"}, "c", {"c"}, {}, {"d"}, "d"},
        {"a row added at the end", {"b"}, "b", {}, {"zz"}, {"b"}, "b"},
        {"the last row went away", {"zz"}, "zz", {"zz"}, {}, {"d"}, "d"},
    };
    for (const Case& c : cases) {
        Select({});
        for (const std::string& name : c.selected) {
            m_pane->GetView()->selectionModel()->select(m_pane->GetModel()->index(RowOf(name), 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        m_pane->GetView()->selectionModel()->setCurrentIndex(m_pane->GetModel()->index(RowOf(c.current), 0),
                                                             QItemSelectionModel::NoUpdate);
        for (const std::string& name : c.removed)
            fs::remove(m_root / name);
        for (const std::string& name : c.added)
            Write(m_root / name);
        refresh();
        EXPECT_EQ(SelectedNames(*m_pane), c.wantSelected) << c.what;
        EXPECT_EQ(CurrentName(*m_pane), c.wantCurrent) << c.what;
    }

    // The renamed row is selected and current, and an immediate Delete asks about it.
    Select({"b"});
    Key(Qt::Key_F2);
    QLineEdit* editor = EditorOf(RowOf("b"));
    ASSERT_NE(editor, nullptr);
    Commit(editor, QStringLiteral("renamed"));
    ASSERT_TRUE(fs::exists(m_root / "renamed"));
    EXPECT_EQ(SelectedNames(*m_pane), std::vector<std::string>{"renamed"});
    EXPECT_EQ(CurrentName(*m_pane), "renamed");
    refresh();
    EXPECT_EQ(SelectedNames(*m_pane), std::vector<std::string>{"renamed"});
    EXPECT_EQ(CurrentName(*m_pane), "renamed");
    m_boxes.SetAnswerFunction([](const ScriptedMessageBox::Shown&) { return QStringLiteral("Yes"); });
    Key(Qt::Key_Delete);
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("Delete the 1 selected item(s)?\nThis cannot be undone.")});
    EXPECT_FALSE(fs::exists(m_root / "renamed"));
    EXPECT_TRUE(fs::exists(m_root / "d"));
}

TEST_F(LocalViewTest, DeleteAsksOnceAndKeepsWhatLinksPointTo)
{
    Write(m_tmp.path().toStdString() + "/keep/f", "kept");
    // link points at keep, outside root. Deleting link must leave keep/f in place.
    fs::create_directory_symlink(fs::path(m_tmp.path().toStdString()) / "keep", m_root / "link");
    Write(m_root / "tree" / "deep" / "f");
    Write(m_root / "a");
    Open();
    Select({"a", "tree", "link"});
    m_boxes.Answer(QStringLiteral("No"));
    Key(Qt::Key_Delete);
    // One question covers all three selected entries. With No, all of them remain.
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("Delete the 3 selected item(s)?\nThis cannot be undone.")});
    EXPECT_TRUE(fs::exists(m_root / "a") && fs::exists(m_root / "tree") && fs::is_symlink(m_root / "link"));

    m_boxes.Answer(QStringLiteral("Yes"));
    Key(Qt::Key_Delete);
    EXPECT_FALSE(fs::exists(m_root / "a") || fs::exists(m_root / "tree") || fs::is_symlink(m_root / "link"));
    EXPECT_EQ(Read(m_tmp.path().toStdString() + "/keep/f"), "kept");
    // After deleting, the folder is listed again, and it is now empty.
    EXPECT_TRUE(Names().empty()) << "listed again";

    m_pane->GetView()->clearSelection();
    m_boxes.Clear();
    // With nothing selected, CmdDelete only shows "No file selected.".
    m_pane->OnToolCommand(CLocalView::CmdDelete);
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("No file selected.")});
}

TEST_F(LocalViewTest, DeleteTakesTheEntriesSelectedWhenItAsked)
{
    fs::create_directory(m_root / "folder");
    Write(m_root / "a");
    Write(m_root / "b");
    Write(m_root / "c");
    Open();
    Select({"b"});
    // The list is read again while the question is open, without the folder listed first:
    // every file moves up a row.
    m_boxes.SetAnswerFunction([&](const ScriptedMessageBox::Shown&) {
        fs::remove(m_root / "folder");
        m_pane->OnRequest(QXString(u"refresh"), QXString(), nullptr);
        return QStringLiteral("Yes");
    });
    Key(Qt::Key_Delete);
    m_boxes.SetAnswerFunction({});
    EXPECT_EQ(m_boxes.GetTexts().size(), 1);
    EXPECT_FALSE(fs::exists(m_root / "b"));
    EXPECT_TRUE(fs::exists(m_root / "a"));
    EXPECT_TRUE(fs::exists(m_root / "c"));
}

TEST_F(LocalViewTest, AFailedFileDeleteAsksWhetherToGoOn)
{
    Write(m_root / "a");
    Write(m_root / "b");
    Write(m_root / "c");
    Open();
    const auto rows = m_pane->GetModel()->Rows();
    ASSERT_EQ(rows.size(), 3u);
    // The row order follows the listing, so the test takes names from the model instead of
    // assuming alphabetical order.
    const std::string first = rows[0].name.toStdString(), second = rows[1].name.toStdString(),
                      third = rows[2].name.toStdString();
    // The second entry is removed behind the pane's back, so its deletion fails.
    fs::remove(m_root / second);
    Select({"a", "b", "c"});
    // Yes answers the delete question, and No answers the question about going on after the
    // failure.
    m_boxes.Answer(QStringLiteral("Yes"));
    m_boxes.Answer(QStringLiteral("No"));
    Key(Qt::Key_Delete);
    ASSERT_EQ(m_boxes.GetTexts().size(), 2);
    EXPECT_EQ(m_boxes.GetTexts()[1].toStdString(), "\"" + (m_root / second).string()
                                                       + "\" deletion failed.\nDo you want to proceed with the rest of the files?");
    EXPECT_FALSE(fs::exists(m_root / first));
    EXPECT_TRUE(fs::exists(m_root / third));
    // Choosing No stops the deletes and does not reread the folder, so three rows remain listed.
    EXPECT_EQ(Names().size(), 3u) << "No stops without listing again";
}

TEST_F(LocalViewTest, KeysActOnlyWhileTheListHasTheFocus)
{
    Write(m_root / "a");
    Open();
    Select({"a"});
    // Delete, Ctrl+U and F2 typed into the path box show no message, send no request and open no
    // editor.
    m_pane->GetPathBox()->setFocus();
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_Delete);
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_U, Qt::ControlModifier);
    QTest::keyClick(m_pane->GetPathBox(), Qt::Key_F2);
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    EXPECT_TRUE(m_host.requests.empty());
    EXPECT_EQ(EditorOf(RowOf("a")), nullptr);

    Key(Qt::Key_F2);
    QLineEdit* editor = EditorOf(RowOf("a"));
    ASSERT_NE(editor, nullptr);
    // Keys typed in the rename editor are editor keys only, and Escape closes it without touching
    // the file.
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    EXPECT_TRUE(fs::exists(m_root / "a"));

    // Ctrl+Delete is not the delete key, so no question appears.
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    // Ctrl+Shift+U sends one upload request for the selected file. The JSON lists its path and
    // name and sets frontqueue.
    Key(Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(m_host.requests.size(), 1u);
    EXPECT_EQ(m_host.requests[0].target, 2);
    EXPECT_EQ(m_host.requests[0].type, "upload");
    EXPECT_EQ(m_host.requests[0].json,
              "{\"list\":[{\"isfile\":1,\"path\":\"" + (m_root / "a").string() + "\",\"name\":\"a\"}],\"frontqueue\":true}");
}

TEST_F(LocalViewTest, CopyAndPaste)
{
    Write(m_root / "a b#c.txt", "new");
    fs::create_directories(m_root / "dir" / "sub");
    Write(m_root / "dst" / "a b#c.txt", "old");
    Open();

    // Copy puts the file list on the clipboard in both forms.
    Select({"a b#c.txt", "dir"});
    // Copy puts both a uri list and the application's own format on the clipboard. In the uri
    // list, the space becomes %20 and the "#" becomes %23.
    Key(Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QString uriList = QString::fromUtf8(data->data(QStringLiteral("text/uri-list")));
    EXPECT_TRUE(uriList.contains(QStringLiteral("a%20b%23c.txt"))) << uriList.toStdString();
    EXPECT_TRUE(data->hasFormat(QString::fromLatin1(QXClipboardFiles::kCopiedFilesFormat)));

    // Pasted here: each is already in this folder and is skipped.
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(m_boxes.GetTexts().isEmpty());
    EXPECT_EQ(Read(m_root / "a b#c.txt"), "new");

    // Into the folder's own sub-folder: refused with the copy error.
    m_pane->OnSelectDirectory(QXString((m_root / "dir" / "sub").string()));
    // Pasting dir into its own sub-folder shows the copy error and makes no nested dir, but the
    // file in the same paste is still copied.
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_boxes.GetTexts(), QStringList{QStringLiteral("file/folder copy error(22) has occurred.")});
    EXPECT_FALSE(fs::exists(m_root / "dir" / "sub" / "dir"));
    EXPECT_TRUE(fs::exists(m_root / "dir" / "sub" / "a b#c.txt")) << "the file was still copied";

    // Onto an existing file: asked, No keeps the old content; Ctrl+Shift+V pastes like Ctrl+V.
    m_boxes.Clear();
    m_pane->OnSelectDirectory(QXString((m_root / "dst").string()));
    m_boxes.Answer(QStringLiteral("No"));
    // Ctrl+Shift+V pastes like Ctrl+V. The existing file gets the overwrite question and No keeps
    // it, while dir is copied and the folder is listed again.
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(m_boxes.GetTexts().size(), 1);
    EXPECT_EQ(m_boxes.GetTexts()[0].toStdString(),
              "\"" + (m_root / "dst" / "a b#c.txt").string() + "\" already exists.\nDo you want to overwrite it?");
    EXPECT_EQ(Read(m_root / "dst" / "a b#c.txt"), "old");
    EXPECT_TRUE(fs::is_directory(m_root / "dst" / "dir" / "sub"));
    EXPECT_GE(RowOf("dir"), 0) << "listed again";
    EXPECT_TRUE(m_host.requests.empty()) << "no clipboard download waits";
}

TEST_F(LocalViewTest, PasteHandsAWaitingDownloadCopyToTheController)
{
    Write(m_root / "a");
    Open();
    // A listing selects its first row; the menu is read with nothing selected.
    m_pane->GetView()->clearSelection();
    QApplication::clipboard()->setText(QStringLiteral("no files"));
    auto entries = m_pane->MenuEntries();
    const char* texts[] = {"Upload\t(Ctrl+U)", "Rename\t(F2)", "Delete\t(Del)", "Copy\t(Ctrl+C)", "Paste\t(Ctrl+V)"};
    const int ids[] = {1, 4, 5, 8, 10};
    ASSERT_EQ(entries.size(), 5u);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].text.toStdString(), texts[i]);
        EXPECT_EQ(entries[i].id, ids[i]);
        EXPECT_FALSE(entries[i].enabled) << texts[i];
    }
    // A host clipboard value of "true" marks a download copy waiting to be pasted, and with a row
    // selected every entry is enabled.
    m_host.clipboard = u"true";
    Select({"a"});
    for (const auto& e : m_pane->MenuEntries())
        EXPECT_TRUE(e.enabled) << e.text.toStdString();
    // Ctrl+V then hands a download request of subtype getclipboard to the host instead of pasting
    // locally, and the listing stays as it was.
    Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(m_host.requests.size(), 1u);
    EXPECT_EQ(m_host.requests[0].type + "|" + m_host.requests[0].subType + "|" + m_host.requests[0].json,
              "download|getclipboard|<null>");
    EXPECT_EQ(Names(), std::vector<std::string>{"f:a"});
}

} // namespace
