// The transfers in the session window, offscreen: the progress overlay (place, paint, a
// Cancel that never takes the focus) and whole windows against the OpenSSH server: the
// panes' Upload and Download buttons, Download Copy and the paste, and the panes that
// received the files refreshed.
#include "SessionTestView.h"

#include "ScriptedMessageBox.h"
#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "controls/QXResMngr.h"
#include "session/CFrameCliMng.h"
#include "session/CLocalView.h"
#include "session/CQXToolBar.h"
#include "session/CRemoteView.h"
#include "session/CSessionController.h"
#include "session/CSessionFrame.h"
#include "session/CSessionTransfers.h"
#include "session/QXEngineCallThread.h"
#include "session/QXPopWndUpDown.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/SshdServer.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary; a file that cannot be opened yields an empty string instead of
// an error, so a poll for some content just keeps waiting.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& data)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next line reads or uploads it.
    std::ofstream(path, std::ios::binary) << data;
}

std::string RandomBytes(size_t n)
{
    // The fixed seed gives the same bytes on every run, and random content makes a mixed-up or
    // dropped block show up in the size-and-hash check.
    std::mt19937 gen(11);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Maps each entry's path relative to the root to "D" for a folder or to "size:hash" for a file;
// "a" gives "1:" plus the hash of "a". Other entry types are skipped, and an absent root throws,
// which fails the test.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory())
            tree[rel] = "D";
        else if (it->is_regular_file()) {
            const std::string data = ReadFile(it->path());
            // Comparing the two maps checks the folder layout, including empty folders, and each
            // file's length and content in one step.
            tree[rel] = std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>()(data));
        }
    }
    return tree;
}

QColor ColorAt(const QImage& image, int x, int y)
{
    // QColor built from a QRgb sets the alpha to opaque, so comparisons look at the red, green and
    // blue only.
    return QColor(image.pixel(x, y));
}

bool SelectRow(CFilePaneBase* pane, const QString& name)
{
    // Relies on row i of Rows() being row i of the model, because the index is built from that
    // position.
    const auto& rows = pane->GetModel()->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name == name) {
            // Giving the view the focus first lets the key clicks that follow reach the list.
            pane->GetView()->setFocus();
            // Not selectRow(): it toggles an already selected row while Ctrl counts as held.
            const QModelIndex index = pane->GetModel()->index(static_cast<int>(i), 0);
            pane->GetView()->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

bool HasRow(const CFilePaneBase* pane, const QString& name)
{
    for (const QXFileRow& row : pane->GetModel()->Rows())
        if (row.name == name)
            return true;
    return false;
}

} // namespace

TEST(TransferOverlay, PlacedInTheWindowPaintedAndCancelledWithoutTheFocus)
{
    ASSERT_TRUE(QXResMngr::GetInstance().LoadColorTable()); // the main dialog does this in the program
    // The overlay is 400 by 160 and centred: (800 - 400) / 2 = 200 and (600 - 160) / 2 = 220. In a
    // 300 by 100 window both offsets would be negative, and they are clamped to 0.
    EXPECT_EQ(QXPopWndUpDown::PlaceIn(QSize(800, 600)), QPoint(200, 220));
    EXPECT_EQ(QXPopWndUpDown::PlaceIn(QSize(300, 100)), QPoint(0, 0));

    QWidget window;
    window.resize(800, 600);
    auto* edit = new QLineEdit(&window);
    QXPopWndUpDown overlay(&window);
    window.show();
    // The window must be active with the line edit focused; otherwise the later focus checks would
    // pass without proving anything.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_TRUE(overlay.isHidden());

    // Four items with the second running, and 1024 of 2048 bytes done, so the bar is half full.
    overlay.ShowProgress(QXTransferProgress::Make(u"s[h] Uploading Files", 4, 2, u"/local/a.bin", u"/remote/a.bin", 2048, 1024));
    QApplication::processEvents();
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.parentWidget(), &window);
    EXPECT_EQ(overlay.geometry(), QRect(200, 220, 400, 160));
    EXPECT_TRUE(edit->hasFocus()) << "showing takes no focus";
    EXPECT_NE(overlay.accessibleDescription().indexOf(QStringLiteral("2 of 4 is in Progress")), -1);

    // Half a bar in colour 9, the rest of it in colour 6, inside a frame of colours 6 and 7.
    const QXResMngr& res = QXResMngr::GetInstance();
    // If these colours were equal, the pixel checks below could not tell the fill from the empty
    // part or the frame.
    ASSERT_NE(res.GetQColor(9), res.GetQColor(6));
    ASSERT_NE(res.GetQColor(7), res.GetQColor(6));
    const QImage image = overlay.grab().toImage();
    // (0, 0) is the outer frame, (2, 2) the inner frame, and row 108 runs through the bar: x 10
    // lies in the filled half and x 300 in the empty half.
    EXPECT_EQ(ColorAt(image, 0, 0), res.GetQColor(6));
    EXPECT_EQ(ColorAt(image, 2, 2), res.GetQColor(7));
    EXPECT_EQ(ColorAt(image, 10, 108), res.GetQColor(9));
    EXPECT_EQ(ColorAt(image, 300, 108), res.GetQColor(6));

    // Done past the total fills the bar and not a pixel beyond it.
    overlay.ShowProgress(QXTransferProgress::Make(u"t", 1, 1, u"/a", u"/b", 100, 400));
    const QImage full = overlay.grab().toImage();
    // With 400 done of 100 the fill reaches x 300 but stops before x 312, where the frame colour
    // shows, so the fill is clamped to the bar's width.
    EXPECT_EQ(ColorAt(full, 300, 108), res.GetQColor(9));
    EXPECT_EQ(ColorAt(full, 312, 108), res.GetQColor(7));

    window.resize(1000, 700);
    QApplication::processEvents();
    // Centred again in the larger window: (1000 - 400) / 2 = 300 and (700 - 160) / 2 = 270.
    EXPECT_EQ(overlay.pos(), QPoint(300, 270)) << "it follows the window";

    // The spy must exist before the click, or the emitted signal would not be counted.
    QSignalSpy cancelled(&overlay, &QXPopWndUpDown::cancelRequested);
    QTest::mouseClick(overlay.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(edit->hasFocus()) << "Cancel takes no focus";
    overlay.HideProgress();
    EXPECT_TRUE(overlay.isHidden());
}

namespace {

// Each test gets a fresh temporary directory that holds the local files, both known-hosts files
// and the user configuration, so no host key or setting carries over from an earlier test or run.
class TransferWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QXResMngr::GetInstance().LoadColorTable());
        m_local = fs::path(m_dir.path().toStdString());
        QXSFTPSettings settings;
        settings.connectTimeoutMs = 5000;
        settings.userKnownHostsFile = QXString((m_local / "user_known_hosts").string());
        settings.ownKnownHostsFile = QXString((m_local / "qx" / "known_hosts").string());
        m_client = std::make_unique<QXSFTPClient>(settings);
        m_env = std::make_unique<CEnvMng>(QXString(QX_SOURCE_DIR "/resources/config"), QXString((m_local / "user").string()));
        // OpenFrame builds its frames through this factory, so every frame shares the fixture's
        // client and environment; the lambda captures this, which is why TearDown clears the
        // factory before the fixture goes away.
        CFrameCliMng::GetInstance().SetFrameFactory([this](const SessionInfo& info, const QString& title) {
            return new CSessionFrame(info, title, *m_client, m_env.get());
        });
        fs::create_directories(m_local / "work");
    }
    void TearDown() override
    {
        // The order matters: close the frames, let their deferred deletes run so they are really
        // destroyed, drop the factory that points at this fixture, and wait for the engine call
        // threads to retire before the client they were given is reset.
        CFrameCliMng::GetInstance().CloseAll();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CFrameCliMng::GetInstance().SetFrameFactory(nullptr);
        EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(60)));
        m_client.reset();
    }
    CSessionFrame* Open(SshdServer& sshd, const std::string& remotePath)
    {
        // The stored password is the scrambled form that Encrypt makes with a key derived from the
        // session id, so the session id and the key must match.
        SessionInfo info;
        info.m_strSessionId = u"sfw_TRANSFERWINDOW01";
        info.m_strName = u"transfers";
        info.m_strHost = QXString(sshd.host());
        info.m_nPort = sshd.port();
        info.m_strUserId = QXString(sshd.user());
        info.m_strPassword =
            QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), QXString(sshd.password()));
        info.m_strLastRemotePath = QXString(remotePath);
        info.m_strLastLocalPath = QXString((m_local / "work").string());
        // Queues "Accept once" as the answer to a message box the opening login may show.
        m_boxes.Answer(QStringLiteral("Accept once"));
        int error = 0;
        // The error code is not checked; a frame that fails to open, or that is not a
        // CSessionFrame, comes back null, and each test asserts on that.
        return dynamic_cast<CSessionFrame*>(CFrameCliMng::GetInstance().OpenFrame(info, {100, 80, 900, 680}, error));
    }
    bool WaitIdle(CSessionFrame* frame)
    {
        // Idle means no transfer is running and no pane listing is still pending, so a refresh
        // that a transfer started also counts as work still to wait for.
        const bool idle = RunUntil([&] { return !frame->Transfers().IsRunning() && frame->Transfers().PendingListings() == 0; });
        // One more pass of the event loop delivers the updates queued as the batch ended, such as
        // the overlay hiding, before the caller checks them.
        QApplication::processEvents();
        return idle;
    }
    // Tests take this count right after login, so later comparisons only count boxes raised by the
    // transfers.
    size_t Messages() const { return m_boxes.GetShown().size(); }

    QTemporaryDir m_dir;
    fs::path m_local;
    std::unique_ptr<QXSFTPClient> m_client;
    std::unique_ptr<CEnvMng> m_env;
    ScriptedMessageBox m_boxes;
};

// A file that takes a while to move even on a quiet machine, so that the test can act
// while it goes (its content does not matter: nothing on the way compresses).
std::string LongFile()
{
    // Four hundred million bytes, all held in memory while the test writes them out.
    return std::string(400 * 1000 * 1000, 'q');
}

// What the overlay showed each time it was painted: a fast transfer can run its course
// between two looks of the test, but the overlay paints its progress as it goes.
class OverlayPaints : public QObject {
public:
    // The filter is installed here and removed in the destructor, so the recorder must be
    // destroyed while the overlay still exists; the tests reset it before the frame can close.
    explicit OverlayPaints(QXPopWndUpDown* overlay) : m_overlay(overlay) { overlay->installEventFilter(this); }
    ~OverlayPaints() override { m_overlay->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A paint is recorded only when its ratio is above the fullest one seen so far, so the
        // title stays paired with the fullest bar; returning false lets the paint go ahead.
        if (watched == m_overlay && event->type() == QEvent::Paint && m_overlay->Progress().ratio > most) {
            most = m_overlay->Progress().ratio;
            title = m_overlay->Progress().title.ToUtf8();
        }
        return false;
    }
    double most = 0;   // the fullest bar painted
    std::string title; // the title painted with it

private:
    QXPopWndUpDown* m_overlay;
};

} // namespace

TEST_F(TransferWindowTest, ButtonsCopyAndPasteMoveTreesAndTheReceivingPaneRefreshes)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_FALSE(remote.empty());
    // The tree covers nested folders, an empty folder, a dot file, a name with a space and a 30 MB
    // random file, and the Tree comparisons check each of them.
    const fs::path tree = m_local / "work" / "tree";
    fs::create_directories(tree / "sub" / "deeper");
    fs::create_directories(tree / "empty");
    WriteFile(tree / "a.txt", "a");
    WriteFile(tree / ".dot", "dot");
    WriteFile(tree / "sub" / "deeper" / "b c.txt", "b c");
    WriteFile(tree / "big.bin", RandomBytes(30 * 1000 * 1000));

    QPointer<CSessionFrame> frame = Open(sshd, remote.string());
    ASSERT_TRUE(frame);
    frame->resize(900, 560);
    // Login alone is not enough: the remote pane must also have moved to the scratch folder before
    // anything is uploaded into it.
    ASSERT_TRUE(RunUntil([&] { return frame->Controller().IsLoggedIn() && frame->RemotePane()->GetCurrentPath() == QXString(remote.string()); }));
    ASSERT_TRUE(RunUntil([&] { return HasRow(frame->LocalPane(), QStringLiteral("tree")); }));
    const size_t boxesAfterLogin = Messages();

    // Upload by the local pane's button; the overlay shows over the window while it runs.
    ASSERT_TRUE(SelectRow(frame->LocalPane(), QStringLiteral("tree")));
    auto upPaints = std::make_unique<OverlayPaints>(frame->TransferOverlay());
    // The first tool bar item of the local pane is used as its Upload button.
    QTest::mouseClick(frame->LocalPane()->GetToolBar()->Items()[0]->button, Qt::LeftButton);
    // A fast transfer can finish and hide the overlay before this poll sees it, so a bar already
    // painted past one tenth also counts.
    ASSERT_TRUE(RunUntil([&] { return frame->TransferOverlay()->isVisible() || upPaints->most > 0.1; }));
    EXPECT_TRUE(frame->LocalPane()->GetView()->hasFocus()) << "the overlay leaves the focus where it was";
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SHOT_DIR)));
    frame->grab().save(QStringLiteral(QX_SHOT_DIR "/transfer-upload.png"));
    ASSERT_TRUE(WaitIdle(frame));
    EXPECT_GT(upPaints->most, 0.1) << "the bar was painted moving";
    // The title is made from the session name and the host in brackets.
    EXPECT_EQ(upPaints->title, "transfers[127.0.0.1] Uploading Files");
    upPaints.reset();
    EXPECT_FALSE(frame->TransferOverlay()->isVisible());
    EXPECT_EQ(Tree(remote / "tree"), Tree(tree));
    ASSERT_TRUE(RunUntil([&] { return HasRow(frame->RemotePane(), QStringLiteral("tree")); })) << "the remote pane refreshed";
    EXPECT_EQ(Messages(), boxesAfterLogin);

    // Down by the remote pane's button into the local pane's folder "down".
    fs::create_directories(m_local / "down");
    // Points the local pane at "down", so the download lands there and not in "work".
    frame->LocalPane()->OnSelectDirectory(QXString((m_local / "down").string()));
    ASSERT_TRUE(SelectRow(frame->RemotePane(), QStringLiteral("tree")));
    auto downPaints = std::make_unique<OverlayPaints>(frame->TransferOverlay());
    QTest::mouseClick(frame->RemotePane()->GetToolBar()->Items()[0]->button, Qt::LeftButton);
    ASSERT_TRUE(RunUntil([&] { return frame->TransferOverlay()->isVisible() || downPaints->most > 0.1; }));
    frame->grab().save(QStringLiteral(QX_SHOT_DIR "/transfer-download.png"));
    ASSERT_TRUE(WaitIdle(frame));
    EXPECT_GT(downPaints->most, 0.1) << "the bar was painted moving";
    EXPECT_EQ(downPaints->title, "transfers[127.0.0.1] Downloading Files");
    downPaints.reset();
    EXPECT_EQ(Tree(m_local / "down" / "tree"), Tree(tree));
    ASSERT_TRUE(RunUntil([&] { return HasRow(frame->LocalPane(), QStringLiteral("tree")); })) << "the local pane refreshed";

    // Download Copy in the remote pane, paste in the local pane's folder "pasted".
    fs::create_directories(m_local / "pasted");
    ASSERT_TRUE(SelectRow(frame->RemotePane(), QStringLiteral("tree")));
    // Ctrl+Shift+C is Download Copy; the controller's "clipboard" frame info turns "true" while a
    // copy waits to be pasted.
    QTest::keyClick(frame->RemotePane()->GetView(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(frame->Controller().GetFrameInfo(u"clipboard"), QXString(u"true"));
    frame->LocalPane()->OnSelectDirectory(QXString((m_local / "pasted").string()));
    frame->LocalPane()->GetView()->setFocus();
    QTest::keyClick(frame->LocalPane()->GetView(), Qt::Key_V, Qt::ControlModifier);
    // Waiting for the last file first keeps WaitIdle from returning before the paste's transfer
    // has even started.
    ASSERT_TRUE(RunUntil([&] { return fs::exists(m_local / "pasted" / "tree" / "big.bin"); }));
    ASSERT_TRUE(WaitIdle(frame));
    EXPECT_EQ(Tree(m_local / "pasted" / "tree"), Tree(tree));
    // The paste uses up the copy, so the flag goes back to "false".
    EXPECT_EQ(frame->Controller().GetFrameInfo(u"clipboard"), QXString(u"false"));
    EXPECT_EQ(Messages(), boxesAfterLogin);
}

TEST_F(TransferWindowTest, CancelOnTheOverlayEndsTheBatchAndTheWindowGoesOn)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    WriteFile(m_local / "work" / "big.bin", LongFile());
    WriteFile(m_local / "work" / "small.txt", "small");
    QPointer<CSessionFrame> frame = Open(sshd, remote.string());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(RunUntil([&] { return frame->Controller().IsLoggedIn() && frame->RemotePane()->GetCurrentPath() == QXString(remote.string()); }));
    ASSERT_TRUE(RunUntil([&] { return HasRow(frame->LocalPane(), QStringLiteral("big.bin")); }));
    const size_t boxesAfterLogin = Messages();

    frame->LocalPane()->GetView()->setFocus();
    // Both files are selected so the batch has more than one item when it is cancelled.
    frame->LocalPane()->GetView()->selectAll();
    QTest::keyClick(frame->LocalPane()->GetView(), Qt::Key_U, Qt::ControlModifier);
    // Waiting for some progress makes the Cancel land in the middle of the 400 MB upload, not
    // before it starts or after it ends.
    ASSERT_TRUE(RunUntil([&] { return frame->TransferOverlay()->isVisible() && frame->Transfers().Progress().ratio > 0; }));
    QTest::mouseClick(frame->TransferOverlay()->CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitIdle(frame));
    EXPECT_FALSE(frame->TransferOverlay()->isVisible());
    ASSERT_TRUE(RunUntil([&] { return Messages() == boxesAfterLogin + 1; }));
    const std::string told = m_boxes.GetShown().back().text.toStdString();
    // rfind at position 0 returning 0 is a starts-with check, so any text after the code and
    // message is allowed.
    EXPECT_EQ(told.rfind("[-4] SFTP Canceled by user!!", 0), 0u) << told;
    EXPECT_TRUE(frame->LocalPane()->GetView()->hasFocus());

    // The window stays usable: the next upload goes through.
    fs::remove(remote / "small.txt");
    ASSERT_TRUE(SelectRow(frame->LocalPane(), QStringLiteral("small.txt")));
    QTest::keyClick(frame->LocalPane()->GetView(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(RunUntil([&] { return ReadFile(remote / "small.txt") == "small"; }));
    ASSERT_TRUE(WaitIdle(frame));
}

TEST_F(TransferWindowTest, ClosingDuringABatchAsksFirstAndYesCancelsIt)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    WriteFile(m_local / "work" / "big.bin", LongFile());
    QPointer<CSessionFrame> frame = Open(sshd, remote.string());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(RunUntil([&] { return frame->Controller().IsLoggedIn() && frame->RemotePane()->GetCurrentPath() == QXString(remote.string()); }));
    ASSERT_TRUE(SelectRow(frame->LocalPane(), QStringLiteral("big.bin")));
    // Keys reach the list only while it has the focus.
    ASSERT_TRUE(RunUntil([&] { return frame->LocalPane()->GetView()->hasFocus(); }));
    const size_t boxesAfterLogin = Messages();
    QTest::keyClick(frame->LocalPane()->GetView(), Qt::Key_U, Qt::ControlModifier);
    ASSERT_TRUE(RunUntil([&] { return frame->Transfers().IsRunning() && frame->Transfers().Progress().ratio > 0; }));

    const QString question = QStringLiteral("A transfer is in progress.\nClose the window and cancel it?");
    m_boxes.Answer(QStringLiteral("No"));
    // Answering No makes close() return false.
    EXPECT_FALSE(frame->close());
    ASSERT_EQ(Messages(), boxesAfterLogin + 1);
    EXPECT_EQ(m_boxes.GetShown().back().text, question);
    // Running the pending deferred deletes first means a window that had been scheduled for
    // deletion would already show as a null QPointer here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(frame) << "No keeps the window open";
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->Transfers().IsRunning()) << "No leaves the transfer running";

    m_boxes.Answer(QStringLiteral("Yes"));
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(Messages(), boxesAfterLogin + 2);
    EXPECT_EQ(m_boxes.GetShown().back().text, question);
    // The QPointer turns null once the frame is destroyed after the cancel.
    ASSERT_TRUE(RunUntil([&] { return !frame; }));
}
