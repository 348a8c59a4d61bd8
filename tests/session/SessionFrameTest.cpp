// The session window's widgets: the pane tool bars, the body's routing, the caption bar
// with its popup, the window's layout, and whole windows against the OpenSSH server,
// their prompts answered through the message-box seam.
#include "SessionTestView.h"

#include "ScriptedMessageBox.h"
#include "app/CDlgLoginSFTP.h"
#include "app/CEnvMng.h"
#include "app/CQXSFTPClientDlg.h"
#include "app/QXPasswordScrambler.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "session/CBodyWnd.h"
#include "session/CDirCaption.h"
#include "session/CFilePaneBase.h"
#include "session/CFlatSplitterWnd.h"
#include "session/CFrameCliMng.h"
#include "session/CLocalView.h"
#include "session/CRemoteView.h"
#include "session/CQXPopWndLst.h"
#include "session/CQXToolBar.h"
#include "session/CSFrmToolBar.h"
#include "session/CSessionController.h"
#include "session/CSessionFrame.h"
#include "session/IQXBodyHost.h"
#include "session/IQXBodyPane.h"
#include "session/IQXDirCaptionDelegate.h"
#include "session/IQXToolBarListener.h"
#include "session/QXEngineCallThread.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/SshdServer.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitterHandle>
#include <QListWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

struct RecordingListener : IQXToolBarListener {
    std::vector<int> codes;
    // The codes are kept in arrival order, so a test can check both which commands came and in
    // what order.
    void OnToolCommand(int code) override { codes.push_back(code); }
};

// The pane is its own widget, so the body can place it directly. It records request types and
// answers with whatever path the test sets.
struct RecordingPane : QWidget, IQXBodyPane {
    std::vector<std::string> requests;
    QXString path;
    QWidget* PaneWidget() override { return this; }
    void OnPaneRequest(const QXString& type, const QXString&, const std::string*) override
    {
        requests.push_back(type.ToUtf8());
    }
    QXString GetCurrentPath() const override { return path; }
};

struct RecordingHost : IQXBodyHost {
    std::vector<std::string> requests;
    void OnRequest(const QXString& type, const QXString&, const std::string*) override
    {
        requests.push_back(type.ToUtf8());
    }
    // Only "FrameName" has an answer, so the body's pass-through can be told apart from an empty
    // default.
    QXString GetFrameInfo(const QXString& key) override { return key == u"FrameName" ? QXString(u"sfw_x") : QXString(); }
};

struct RecordingCaptionOwner : IQXDirCaptionDelegate {
    std::vector<std::string> chosen;
    std::vector<std::string> asked;
    // "chosen" collects the folders picked and "asked" the levels whose sub-folders were
    // requested.
    void onSelectDirectory(const QXString& path, int) override { chosen.push_back(path.ToUtf8()); }
    void onRequestSubDirs(const QXString& path) override { asked.push_back(path.ToUtf8()); }
};

// The whole file is read as text, and the test searches it for keys.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QStringList Names(const CFilePaneBase* pane)
{
    QStringList names;
    for (const QXFileRow& row : pane->GetModel()->Rows())
        names << row.name;
    return names;
}

QStringList Names(const QListWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

} // namespace

TEST(PaneToolBar, ButtonsInTheirPlacesWithCaptionsTipsAndCodes)
{
    RecordingListener listener;
    CQXToolBar local(0, &listener);
    local.resize(300, CQXToolBar::kHeight);
    local.AddLocalButtons();
    const char* captions[] = {"Upload", "New Folder", "Edit Name", "Delete", "Up Path", "Refresh", "Copy"};
    ASSERT_EQ(local.Items().size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        const QToolButton* b = local.Items()[i]->button;
        // Buttons are 20×20 and step 22 pixels from x = 2. For example, i = 3 sits at x = 2 + 66 =
        // 68.
        EXPECT_EQ(b->geometry(), QRect(2 + 22 * int(i), 2, 20, 20)) << captions[i];
        EXPECT_EQ(b->accessibleName().toStdString(), captions[i]);
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    EXPECT_EQ(local.Items()[0]->button->toolTip(), QStringLiteral("Upload Local File To SFTP Session"));
    EXPECT_EQ(local.Items()[4]->button->toolTip(), QStringLiteral("Travers Up Path"));

    CQXToolBar remote(1, &listener);
    remote.AddRemoteButtons();
    ASSERT_EQ(remote.Items().size(), 7u);
    EXPECT_EQ(remote.Items()[0]->caption, QXString(u"Download"));
    EXPECT_EQ(remote.Items()[0]->button->toolTip(), QStringLiteral("DownLoad Remote File To Local Directory"));

    // The bar is shown so that the mouse click reaches a visible button.
    local.show();
    QTest::mouseClick(local.ButtonById(2045), Qt::LeftButton);
    remote.OnButton(2040);
    // The click on 2045 is expected to report 7 and the call for 2040 to report 2. No code is
    // reported for 2050.
    remote.OnButton(2050); // answered, but no button has it
    EXPECT_EQ(listener.codes, (std::vector<int>{7, 2}));
    // An image that cannot be found makes AddButton return false and adds no item.
    EXPECT_FALSE(local.AddButton(u"Missing", u"tip", 2047, 9, u"NoSuchImage.png"));
    EXPECT_EQ(local.Items().size(), 7u);
}

TEST(Body, RoutesRequestsToPanesAndOnlyTransferTypesToTheController)
{
    RecordingHost host;
    CBodyWnd body(&host);
    auto* local = new RecordingPane;
    auto* remote = new RecordingPane;
    local->path = u"/home/me";
    // 200 is the left column's width that the splitter keeps once the body is shown.
    body.SetPanes(local, remote, 200);
    body.RouteRequest(0, u"refresh", u"", nullptr);
    body.RouteRequest(1, u"initpath", u"", nullptr);
    // Target 2 passes on only the transfer types: "refresh" and "disppath" stop at the body.
    for (const char16_t* type : {u"upload", u"download", u"delfolder", u"remotecopy", u"refresh", u"disppath"})
        body.RouteRequest(2, type, u"", nullptr);
    // Target 3 matches no pane and no controller, so the request is dropped.
    body.RouteRequest(3, u"upload", u"", nullptr);
    EXPECT_EQ(local->requests, std::vector<std::string>{"refresh"});
    EXPECT_EQ(remote->requests, std::vector<std::string>{"initpath"});
    EXPECT_EQ(host.requests, (std::vector<std::string>{"upload", "download", "delfolder", "remotecopy"}));
    EXPECT_EQ(body.GetPanePath(0), QXString(u"/home/me"));
    // Index 2 names no pane and gives an empty path.
    EXPECT_EQ(body.GetPanePath(2), QXString());
    EXPECT_EQ(body.GetFrameInfo(u"FrameName"), QXString(u"sfw_x"));
    // Before the first show the splitter reports -1.
    EXPECT_EQ(body.Splitter()->ColumnWidth(), -1) << "never shown: no width to keep";
    body.resize(800, 400);
    body.show();
    QApplication::processEvents();
    EXPECT_EQ(body.Splitter()->ColumnWidth(), 200);
    body.resize(1200, 400);
    QApplication::processEvents();
    // Growing the window from 800 to 1200 leaves the whole gain to the right pane.
    EXPECT_EQ(body.Splitter()->ColumnWidth(), 200) << "the left column keeps its width";
    // A window narrower than the left column still shows the server's side; the left gives way.
    body.Splitter()->SetColumnWidth(1000);
    body.resize(300, 400);
    QApplication::processEvents();
    EXPECT_GE(remote->PaneWidget()->width(), 160);
    // The remote pane keeps at least 160 pixels, and the left column, the handle and the remote
    // pane together still fit within the 300 pixels.
    EXPECT_LE(body.Splitter()->ColumnWidth() + body.Splitter()->handleWidth() + remote->PaneWidget()->width(), 300);
    QSplitterHandle* bar = body.Splitter()->handle(1);
    // The drag starts on the handle and goes far past the window's right edge. The remote pane
    // must still keep its 160 pixels.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 10));
    QTest::mouseMove(bar, QPoint(400, 10));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(400, 10));
    QApplication::processEvents();
    EXPECT_GE(remote->PaneWidget()->width(), 160) << "dragged to the right edge";

    // A body without a host drops controller requests and answers every frame question with empty.
    CBodyWnd orphan(nullptr);
    orphan.RouteRequest(2, u"upload", u"", nullptr);
    EXPECT_EQ(orphan.GetFrameInfo(u"FrameName"), QXString());
}

TEST(Caption, LevelsArrowsPopupAndChoice)
{
    RecordingCaptionOwner owner;
    CDirCaption caption(&owner);
    caption.resize(600, CDirCaption::kHeight);
    caption.show();
    caption.SetPath(u"/home/user");
    // "/home/user" gives five items: the root, its arrow, "home", its arrow and "user". Press(3)
    // is therefore the arrow after "home".
    ASSERT_EQ(caption.Items().size(), 5u);
    EXPECT_FALSE(caption.MoreShown());

    caption.Press(0); // the root
    EXPECT_EQ(owner.chosen.back(), "/");
    caption.Press(3); // the arrow after "home"
    ASSERT_EQ(owner.asked.back(), "/home");
    caption.ShowSubDirs(u"/elsewhere", {u"x"});
    // A sub-folder listing for a level other than the one asked for is ignored, so no popup opens.
    EXPECT_FALSE(caption.IsPopupOpen()) << "a listing of another level is not taken";
    caption.ShowSubDirs(u"/home", {u"a", u"b b "});
    ASSERT_TRUE(caption.IsPopupOpen());
    EXPECT_EQ(Names(caption.Popup()->List()), (QStringList{"a", "b b "}));
    QListWidget* list = caption.Popup()->List();
    emit list->itemActivated(list->item(1));
    EXPECT_FALSE(caption.IsPopupOpen());
    // The choice is the level plus "/" plus the name, so "/home" and "b b " give "/home/b b ",
    // trailing space kept.
    EXPECT_EQ(owner.chosen.back(), "/home/b b ");

    // The arrow of the root lists "/", and a choice there is "/name".
    caption.Press(1);
    // At the root no second slash is added: "/" and "etc" give "/etc".
    caption.ShowSubDirs(u"/", {u"etc"});
    emit caption.Popup()->List()->itemActivated(caption.Popup()->List()->item(0));
    EXPECT_EQ(owner.chosen.back(), "/etc");

    // Escape chooses nothing; a new path closes an open popup.
    caption.Press(3);
    caption.ShowSubDirs(u"/home", {u"a"});
    QTest::keyClick(caption.Popup(), Qt::Key_Escape);
    EXPECT_FALSE(caption.IsPopupOpen());
    const size_t choices = owner.chosen.size();
    caption.Press(3);
    caption.ShowSubDirs(u"/home", {u"a"});
    caption.SetPath(u"/tmp");
    EXPECT_FALSE(caption.IsPopupOpen());
    // Escape and a new path each close the popup without adding a choice.
    EXPECT_EQ(owner.chosen.size(), choices);
}

TEST(Caption, KeyboardMovesBetweenItemsAndPressesThem)
{
    RecordingCaptionOwner owner;
    CDirCaption caption(&owner);
    caption.resize(600, CDirCaption::kHeight);
    caption.show();
    caption.SetPath(u"/home/user");
    // The caption is reached with Tab and not by clicking.
    EXPECT_EQ(caption.focusPolicy(), Qt::TabFocus);
    QTest::keyClick(&caption, Qt::Key_Left);
    QTest::keyClick(&caption, Qt::Key_Left);
    // Two Left presses from the starting item land on "home", and Return chooses its path.
    QTest::keyClick(&caption, Qt::Key_Return);
    ASSERT_FALSE(owner.chosen.empty());
    EXPECT_EQ(owner.chosen.back(), "/home");
    QTest::keyClick(&caption, Qt::Key_Right);
    // Right moves from "home" to its arrow, which Space presses.
    QTest::keyClick(&caption, Qt::Key_Space); // the arrow after "home" asks for its sub-folders
    ASSERT_FALSE(owner.asked.empty());
    EXPECT_EQ(owner.asked.back(), "/home");
}

TEST(Caption, NarrowWidthsShowMoreAndNeverCrash)
{
    RecordingCaptionOwner owner;
    CDirCaption caption(&owner);
    caption.show();
    caption.SetPath(u"/a very long folder name/another long folder name/the deepest folder");
    // At widths up to kMargin only the absence of a crash is checked. Every wider width below 2000
    // must fold the long path into the "more" item.
    for (int width : {0, 1, 5, 30, 120, 2000}) {
        caption.resize(width, CDirCaption::kHeight);
        QApplication::processEvents();
        caption.repaint();
        if (width >= 2000) {
            EXPECT_FALSE(caption.MoreShown());
        } else if (width > CDirCaption::kMargin) {
            EXPECT_TRUE(caption.MoreShown()) << width;
        }
    }
    caption.resize(250, CDirCaption::kHeight);
    QApplication::processEvents();
    ASSERT_TRUE(caption.MoreShown());
    EXPECT_FALSE(caption.MorePath().IsEmpty());
    // Index -1 presses the "more" item, which asks for the sub-folders of MorePath.
    caption.Press(-1);
    EXPECT_EQ(owner.asked.back(), caption.MorePath().ToUtf8());
}

TEST(BodyPanes, TheLocalPaneBrowsesThroughTheBodyAndItsCaption)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    fs::create_directories(root + "/zfolder/inner");
    std::ofstream(root + "/afile.txt") << "x";
    RecordingHost host;
    CBodyWnd body(&host);
    // The body takes the two panes as raw new objects; the test never deletes them.
    auto* local = new CLocalView;
    auto* remote = new CRemoteView;
    body.SetPanes(local, remote, 300);
    SessionInfo info;
    info.m_strLastLocalPath = QXString(root);
    // The local pane lists its folder as soon as it gets the session, with no event loop turn.
    local->SetSession(&body, &info);
    // Folders come before files, so "zfolder" is row 0, which the double-click below opens.
    EXPECT_EQ(Names(local), (QStringList{"zfolder", "afile.txt"}));
    EXPECT_EQ(body.GetPanePath(0), QXString(root));
    EXPECT_EQ(local->GetCaption()->Path(), QXString(root));
    emit local->GetView()->doubleClicked(local->GetModel()->index(0, 0));
    EXPECT_EQ(body.GetPanePath(0), QXString(root + "/zfolder"));
    EXPECT_EQ(Names(local), QStringList{"inner"});
    // Command 6 is "Up Path" and returns to the root.
    local->OnToolCommand(6); // Up Path
    EXPECT_EQ(body.GetPanePath(0), QXString(root));
    EXPECT_TRUE(body.GetPanePath(1).IsEmpty()) << "the remote pane lists nothing before its start";
    // The caption's last arrow lists the level's sub-folders; a choice there opens it.
    CDirCaption* caption = local->GetCaption();
    // The last arrow belongs to the parent level, so its popup lists the root's own folder among
    // its siblings.
    caption->Press(int(caption->Items().size()) - 2);
    ASSERT_TRUE(caption->IsPopupOpen());
    QListWidget* popupList = caption->Popup()->List();
    const QString own = QString::fromStdString(fs::path(root).filename().string());
    ASSERT_TRUE(Names(popupList).contains(own));
    emit popupList->itemActivated(popupList->item(int(Names(popupList).indexOf(own))));
    // Choosing the root's own name opens the root again.
    EXPECT_EQ(body.GetPanePath(0), QXString(root));
    // A pane's request reaches the controller through the body.
    local->GetView()->selectRow(1);
    local->OnToolCommand(1); // Upload
    // Only the upload reached the host: none of the browsing above sent a request to the
    // controller.
    EXPECT_EQ(host.requests, std::vector<std::string>{"upload"});
}

TEST(Frame, TopStripAndBodyShareTheWindow)
{
    QXSFTPClient client;
    SessionInfo info;
    info.m_strSessionId = u"sfw_LAYOUT0000000000";
    info.m_strHost = u"example.invalid";
    {
        // The frame has no parent and is created with new. The close and the deferred-delete flush
        // below remove it.
        auto* frame = new CSessionFrame(info, QStringLiteral("[t][h:22][u]"), client, nullptr);
        frame->resize(800, 300);
        frame->show();
        QApplication::processEvents();
        EXPECT_EQ(frame->TopStrip()->geometry(), QRect(0, 0, 800, 22));
        // The top strip takes the first 22 rows and the body the remaining 278 of the 300.
        EXPECT_EQ(frame->Body()->geometry(), QRect(0, 22, 800, 278));
        EXPECT_EQ(frame->GetFrameInfo(u"FrameName"), QXString(u"sfw_LAYOUT0000000000"));
        // The "..." button sits at the local pane's right edge, the path box right up to it.
        CLocalView* localPane = frame->LocalPane();
        QPushButton* browse = localPane->findChild<QPushButton*>();
        ASSERT_NE(browse, nullptr);
        EXPECT_EQ(browse->geometry().right(), localPane->width() - 1);
        EXPECT_EQ(localPane->GetPathBox()->geometry().right() + 1, browse->x());
        // The remote pane has no "..." button, so its path box takes the pane's full width.
        EXPECT_EQ(frame->RemotePane()->GetPathBox()->width(), frame->RemotePane()->width());
        // A new window starts in the local file list, not in its path box.
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
        EXPECT_EQ(QApplication::focusWidget(), frame->LocalPane()->GetView());
        // Tab leaves a file list instead of walking its cells, and reaches the other list.
        QWidget* local = frame->LocalPane()->GetView();
        QWidget* remote = frame->RemotePane()->GetView();
        QTest::keyClick(local, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), local);
        // At most 40 Tab presses are allowed to reach the remote list before the check fails.
        for (int i = 0; i < 40 && QApplication::focusWidget() != remote; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), remote);
        QTest::keyClick(remote, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), remote);
        // Tab walks each pane top to bottom: path box, "...", tool buttons, caption bar, list.
        auto role = [&](QWidget* w) -> std::string {
            for (CFilePaneBase* pane : {static_cast<CFilePaneBase*>(frame->LocalPane()),
                                        static_cast<CFilePaneBase*>(frame->RemotePane())}) {
                const std::string side = pane == frame->LocalPane() ? "local " : "remote ";
                if (w == pane->GetPathBox())
                    return side + "path";
                if (w == pane->GetView())
                    return side + "list";
                if (qobject_cast<CDirCaption*>(w) && pane->isAncestorOf(w))
                    return side + "caption";
                if (qobject_cast<QPushButton*>(w) && w->parentWidget() == pane)
                    return side + "browse";
                // Any widget whose parent is the pane's tool bar counts as "tool", so the tool
                // buttons count as one kind.
                if (qobject_cast<CQXToolBar*>(w->parentWidget()) && pane->isAncestorOf(w))
                    return side + "tool";
            }
            return "other";
        };
        frame->LocalPane()->GetPathBox()->setFocus();
        std::vector<std::string> walked;
        for (int i = 0; i < 40; ++i) {
            const std::string r = role(QApplication::focusWidget());
            // Repeated roles are merged, so the tool buttons pressed one after another count as a
            // single "tool" step.
            if (walked.empty() || walked.back() != r)
                walked.push_back(r);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The remote side has no "browse" step because its pane has no "..." button.
        const std::vector<std::string> order{"local path", "local browse", "local tool", "local caption", "local list",
                                             "remote path", "remote tool", "remote caption", "remote list"};
        ASSERT_GE(walked.size(), order.size());
        EXPECT_EQ(std::vector<std::string>(walked.begin(), walked.begin() + long(order.size())), order);
        frame->close();
    }
    // The flush deletes the closed frame. Then the engine's call threads must retire within 30
    // seconds.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
}

TEST(Frame, NoToTheNetworkQuestionClosesAndTheSessionOpensAgain)
{
    ScriptedMessageBox boxes;
    CSessionFrame::InstallFrameFactory();
    SessionInfo info;
    info.m_strSessionId = u"sfw_NOSERVER00000000";
    // The port stays 22, and both messages show ":22" with nothing before the colon.
    info.m_strHost = u""; // fails in the resolver, without asking the network
    info.m_nPort = 22;
    // The second round shows that closing after "No" removed the session from the registry, so the
    // same id opens again.
    for (int round = 0; round < 2; ++round) {
        boxes.Clear();
        // "OK" answers the connect error and "No" the retry question, after which the window
        // closes.
        boxes.Answer(QStringLiteral("OK"));
        boxes.Answer(QStringLiteral("No"));
        int error = 0;
        QPointer<QWidget> window = CFrameCliMng::GetInstance().OpenFrame(info, {10, 20, 810, 620}, error)->GetFrameWidget();
        ASSERT_TRUE(window);
        EXPECT_NE(dynamic_cast<CSessionFrame*>(window.data()), nullptr);
        // The window is gone once the deferred delete it queued has run, which the loop flushes
        // each turn.
        ASSERT_TRUE(RunUntil([&] {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return window.isNull();
        }));
        EXPECT_EQ(boxes.GetTexts(), (QStringList{QStringLiteral("Connect Error [:22]."),
                                                 QStringLiteral("\":22\" Network error.\nCheck the network status and "
                                                                "connection information.\nWould you like to try again?")}));
        EXPECT_EQ(CFrameCliMng::GetInstance().Find(info.m_strSessionId), nullptr);
    }
    CFrameCliMng::GetInstance().SetFrameFactory(nullptr);
    EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
}

// Whole windows against the OpenSSH server, opened through the registry.
class SessionFrameServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QXResMngr::GetInstance().LoadColorTable()); // the main dialog does this in the program
        QXSFTPSettings settings;
        settings.connectTimeoutMs = 5000;
        // Both known-hosts files lie in the temporary folder. The host-key test checks the own
        // file there.
        settings.userKnownHostsFile = QXString(m_dir.path().toStdString() + "/user_known_hosts");
        settings.ownKnownHostsFile = QXString(m_dir.path().toStdString() + "/qx/known_hosts");
        m_client = std::make_unique<QXSFTPClient>(settings);
        m_env = std::make_unique<CEnvMng>(QXString(QX_SOURCE_DIR "/resources/config"),
                                          QXString(m_dir.path().toStdString() + "/user"));
        // Every frame the registry opens is built on this fixture's client and settings.
        CFrameCliMng::GetInstance().SetFrameFactory([this](const SessionInfo& info, const QString& title) {
            return new CSessionFrame(info, title, *m_client, m_env.get());
        });
    }
    void TearDown() override
    {
        // Windows close and are deleted first, then the factory is cleared and the engine's
        // threads retire. The client is released only after that, because each frame was given a
        // reference to it.
        CFrameCliMng::GetInstance().CloseAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CFrameCliMng::GetInstance().SetFrameFactory(nullptr);
        EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(60)));
        m_client.reset();
    }
    SessionInfo Info(const SshdServer& sshd, const std::string& password, const std::string& remotePath)
    {
        SessionInfo info;
        info.m_strSessionId = u"sfw_FRAMETEST0000001";
        info.m_strName = u"frame test";
        info.m_strHost = QXString(sshd.host());
        info.m_nPort = sshd.port();
        info.m_strUserId = QXString(sshd.user());
        // The password is stored scrambled with the key derived from this session id, as a saved
        // session holds it.
        info.m_strPassword =
            QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), QXString(password));
        info.m_strLastRemotePath = QXString(remotePath);
        info.m_strLastLocalPath = QXString(m_dir.path().toStdString());
        return info;
    }
    CSessionFrame* Open(const SessionInfo& info)
    {
        int error = 0;
        // The OpenFrame error code is ignored. A result that is not a CSessionFrame gives null,
        // which callers assert against.
        auto* frame = dynamic_cast<CSessionFrame*>(CFrameCliMng::GetInstance().OpenFrame(info, {100, 80, 900, 680}, error));
        return frame;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<QXSFTPClient> m_client;
    std::unique_ptr<CEnvMng> m_env;
    ScriptedMessageBox m_boxes;
};

TEST_F(SessionFrameServerTest, OpensAsksForTheKeyLogsInListsAndSavesOnClose)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string scratch = sshd.NewScratchDir();
    ASSERT_FALSE(scratch.empty());
    fs::create_directories(scratch + "/sub");
    std::ofstream(scratch + "/a.txt") << "hello";
    ASSERT_TRUE(sshd.GiveToUser(scratch));
    // This answers the host-key question the frame asks on first contact.
    m_boxes.Answer(QStringLiteral("Accept once"));

    QPointer<CSessionFrame> frame = Open(Info(sshd, sshd.password(), scratch));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->isVisible());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SHOT_DIR)));
    frame->resize(900, 500);
    QApplication::processEvents();
    // After one turn of the event loop the frame has not yet received an answer, so its state text
    // is still one of the two early states.
    const QString early = frame->TopStrip()->StateText();
    EXPECT_TRUE(early.startsWith(QStringLiteral("Connecting to")) || early.startsWith(QStringLiteral("Checking the host key")))
        << "shown before the answer: " << early.toStdString();
    const QImage connecting = frame->grab().toImage();
    connecting.save(QStringLiteral(QX_SHOT_DIR "/session-connecting.png"));
    // The pixel in the middle of the top row 2 is compared with colour 6 of the table loaded in
    // SetUp.
    EXPECT_EQ(QColor(connecting.pixel(connecting.width() / 2, 2)), QXResMngr::GetInstance().GetQColor(6));
    EXPECT_NE(CFrameCliMng::GetInstance().Find(u"sfw_FRAMETEST0000001"), nullptr);
    // Two rows means the listing of the scratch folder has arrived: "sub" first, then "a.txt".
    ASSERT_TRUE(RunUntil([&] { return frame->RemotePane()->GetModel()->rowCount() == 2; }));
    EXPECT_EQ(Names(frame->RemotePane()), (QStringList{"sub", "a.txt"}));
    EXPECT_EQ(frame->GetPanePath(1), QXString(scratch));
    EXPECT_TRUE(frame->TopStrip()->StateText().startsWith(QStringLiteral("Connected to")));
    frame->grab().save(QStringLiteral(QX_SHOT_DIR "/session-connected.png"));
    frame->resize(420, 300);
    QApplication::processEvents();
    frame->grab().save(QStringLiteral(QX_SHOT_DIR "/session-narrow.png"));
    ASSERT_EQ(m_boxes.GetShown().size(), 1u);
    // The only box shown was the host-key question. It names the server's fingerprint and offers
    // three buttons.
    EXPECT_TRUE(m_boxes.GetShown()[0].text.contains(QString::fromStdString(sshd.hostKeyFingerprint())));
    EXPECT_EQ(m_boxes.GetShown()[0].buttons,
              (QStringList{"Accept once", "Accept and remember", "Cancel"}));

    // The caption bar's last arrow lists the parent level through the engine; the choice opens it.
    CDirCaption* caption = frame->RemotePane()->GetCaption();
    // The last arrow lists the parent level through the engine, so the popup opens asynchronously.
    caption->Press(int(caption->Items().size()) - 2);
    ASSERT_TRUE(RunUntil([&] { return caption->IsPopupOpen(); }));
    const QString own = QString::fromStdString(fs::path(scratch).filename().string());
    const QStringList siblings = Names(caption->Popup()->List());
    ASSERT_TRUE(siblings.contains(own)) << siblings.join(",").toStdString();
    QListWidget* popupList = caption->Popup()->List();
    emit popupList->itemActivated(popupList->item(int(siblings.indexOf(own))));
    ASSERT_TRUE(RunUntil([&] { return frame->RemotePane()->GetModel()->rowCount() == 2; }));
    EXPECT_EQ(frame->GetPanePath(1), QXString(scratch));

    // The width is set back to 900 before closing, so the saved column position comes from that
    // width.
    frame->resize(900, 500);
    frame->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(frame);
    EXPECT_EQ(CFrameCliMng::GetInstance().Find(u"sfw_FRAMETEST0000001"), nullptr);
    // Closing writes the session's last remote path, its column position and its window position
    // into the user folder.
    const std::string ini = ReadFile(m_dir.path().toStdString() + "/user/session.ini");
    EXPECT_NE(ini.find("LASTREMOTEPATH=" + scratch), std::string::npos) << ini;
    EXPECT_NE(ini.find("MLRCOLPOS=445"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SAVEFRAMEPOS="), std::string::npos) << ini;
    ASSERT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
    // Once the engine threads have retired, the client holds no session for the id.
    EXPECT_FALSE(m_client->hasSession(u"sfw_FRAMETEST0000001"));
}

TEST_F(SessionFrameServerTest, RefusedPasswordAsksThroughTheLoginDialog)
{
    QX_REQUIRE_SSHD(sshd);
    m_boxes.Answer(QStringLiteral("Accept once"));
    // "OK" dismisses the wrong-password message before the login dialog appears.
    m_boxes.Answer(QStringLiteral("OK"));
    QPointer<CSessionFrame> frame = Open(Info(sshd, "wrong", "/"));
    ASSERT_TRUE(frame);
    CDlgLoginSFTP* dialog = nullptr;
    ASSERT_TRUE(RunUntil([&] { return (dialog = frame->findChild<CDlgLoginSFTP*>()) && dialog->isVisible(); }));
    EXPECT_TRUE(m_boxes.GetTexts().contains(
        QStringLiteral("The password is not correct.\nIf you have saved your password, please change it in Settings.")));
    // The dialog opens as a retry, with the user id already filled in.
    EXPECT_TRUE(dialog->m_bRetry);
    EXPECT_EQ(dialog->GetUserIdEdit()->text().toStdString(), sshd.user());
    dialog->GetPasswordEdit()->setText(QString::fromStdString(sshd.password()));
    QTest::mouseClick(dialog->GetLoginButton(), Qt::LeftButton);
    // A login with the right password lists "/", the path given in Info.
    ASSERT_TRUE(RunUntil([&] { return frame->Controller().IsLoggedIn(); }));
    ASSERT_TRUE(RunUntil([&] { return frame->RemotePane()->GetModel()->rowCount() > 0; }));
    EXPECT_EQ(frame->GetPanePath(1), QXString(u"/"));
}

TEST_F(SessionFrameServerTest, ClosedWhileTheHostKeyIsAskedReleasesTheSessionAndAnswersNothing)
{
    QX_REQUIRE_SSHD(sshd);
    QPointer<CSessionFrame> frame;
    // The user closes the window while the question is open, then presses a button.
    m_boxes.SetAnswerFunction([&](const ScriptedMessageBox::Shown&) {
        if (frame)
            frame->close();
        return QStringLiteral("Accept and remember");
    });
    frame = Open(Info(sshd, sshd.password(), "/"));
    ASSERT_TRUE(frame);
    ASSERT_TRUE(RunUntil([&] { return !m_boxes.GetShown().empty(); }));
    // This wait's result is not checked. The state is checked after the deferred deletes are
    // flushed.
    RunUntil([&] { return frame.isNull(); }, std::chrono::seconds(5));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    ASSERT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
    EXPECT_FALSE(m_client->hasSession(u"sfw_FRAMETEST0000001"));
    // No own known-hosts file was written, so "Accept and remember" had no effect after the close.
    EXPECT_FALSE(fs::exists(m_dir.path().toStdString() + "/qx/known_hosts")) << "the late answer was not taken";
    // The question was asked only once: closing did not bring up another box.
    EXPECT_EQ(m_boxes.GetShown().size(), 1u);
}

// The program's way in: the main dialog's "Open Session" opens this window through the registry.
TEST(ProgramOpen, OpenSessionInTheMainDialogOpensTheSessionWindowOnce)
{
    QX_REQUIRE_SSHD(sshd);
    ScriptedMessageBox boxes;
    // Host-key questions get "Accept once" and every other box gets "OK".
    boxes.SetAnswerFunction([](const ScriptedMessageBox::Shown& shown) {
        return shown.buttons.contains(QStringLiteral("Accept once")) ? QStringLiteral("Accept once")
                                                                      : QStringLiteral("OK");
    });
    // This test uses the program's shared settings and client rather than a fixture's own.
    CEnvMng& env = CEnvMng::GetInstance();
    SessionInfo info;
    const QXString id = env.NewSessionId();
    info.m_strSessionId = id;
    info.m_strName = u"fixture";
    info.m_strGroup = u"None";
    info.m_strHost = QXString(sshd.host());
    info.m_nPort = sshd.port();
    info.m_strUserId = QXString(sshd.user());
    info.m_bSavePassword = true;
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(id), QXString(sshd.password()));
    ASSERT_TRUE(env.SaveSession(info, id));
    CEnvMng::GroupList groups;
    env.ListSessions(groups);
    // The session is made the last one used, so the main dialog's open button opens it.
    env.SetLastUsedSession(info, id, groups);

    CSessionFrame::InstallFrameFactory();
    {
        CQXSFTPClientDlg main;
        main.show();
        QTest::mouseClick(main.GetOpenButton(), Qt::LeftButton);
        // The registry holds the window for the id as soon as the click returns.
        const CSessionFrameItem* item = CFrameCliMng::GetInstance().Find(id);
        ASSERT_NE(item, nullptr);
        QPointer<CSessionFrame> frame = dynamic_cast<CSessionFrame*>(item->m_pWindow.data());
        ASSERT_TRUE(frame);
        ASSERT_TRUE(RunUntil([&] { return frame->Controller().IsLoggedIn(); }));
        ASSERT_TRUE(RunUntil([&] { return frame->RemotePane()->GetModel()->rowCount() > 0; }));

        QTest::mouseClick(main.GetOpenButton(), Qt::LeftButton);
        // A second open of the same session shows the already-open message and adds no window.
        EXPECT_TRUE(boxes.GetTexts().contains(QStringLiteral("Session Aready Opend!!")));
        EXPECT_EQ(CFrameCliMng::GetInstance().GetOpenIds().size(), 1u);

        // Shutdown closes the session window, which the flush then deletes.
        EXPECT_TRUE(main.Shutdown());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(frame);
        EXPECT_EQ(CFrameCliMng::GetInstance().Find(id), nullptr);
    }
    CFrameCliMng::GetInstance().SetFrameFactory(nullptr);
    EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
    EXPECT_FALSE(QXSFTPClient::GetInstance().hasSession(id));
    // The window position was saved for the session even though it was closed through Shutdown.
    EXPECT_FALSE(CEnvMng::GetInstance().GetString(CEnvMng::kSessionIni, id, u"SAVEFRAMEPOS").IsEmpty());
}
