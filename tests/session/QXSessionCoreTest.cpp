// The session window's logic without a server: the event table, the prompt queue, the
// event proxy and the controller's answers to events, requests and closing.
#include "SessionTestView.h"

#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "session/CSessionController.h"
#include "session/QXEngineCallThread.h"
#include "session/QXEngineEvent.h"
#include "session/QXPromptQueue.h"
#include "session/QXSFTPEventProxy.h"
#include "session/QXSessionEventTable.h"
#include "sftp/QXSFTPClient.h"

#include <QCoreApplication>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace qxtest;
using Action = QXSessionEventTable::Action;

namespace {

// One row of the event table: the status, command and event codes with the action expected for
// them.
struct TableCase {
    int status, cmd, evt;
    Action action;
};

// Records the engine events posted to it.
class EventSink : public QObject {
public:
    // One entry per engine event received, with the thread it was handled on.
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;

protected:
    // Only engine events are recorded, and every other event goes to QObject. Storing the text and
    // the thread id lets the test check that the text arrived intact and on the receiver's thread.
    bool event(QEvent* e) override
    {
        if (e->type() != QXEngineEvent::EventType())
            return QObject::event(e);
        texts.push_back(static_cast<QXEngineEvent*>(e)->m_sJson);
        threads.push_back(std::this_thread::get_id());
        return true;
    }
};

// Reads the whole file into a string, or gives an empty string if the file cannot be opened.
std::string ReadFile(const QString& path)
{
    std::ifstream in(path.toStdString());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(SessionEventTable, EveryRowOfTheTable)
{
    // For commands 0 and 1 the event code 255 goes with every status. For commands 2 and 11,
    // status 1 with event 1 or 255 is an error report, while event 2 ends the operation whatever
    // the status. Commands 3 and 4 give a transfer event whatever the status, and command 6
    // refreshes on status 0 or 1. Unknown pairs such as command 7, 10 or 99, or command 1 with
    // status 3, give None.
    const TableCase cases[] = {
        {0, 0, 255, Action::LoginStep},
        {1, 0, 255, Action::ConnectFailed},
        {2, 0, 255, Action::ConnectFailed},
        {3, 0, 255, Action::ConnectFailed},
        {8, 0, 255, Action::HostKeyUnknown},
        {9, 0, 255, Action::HostKeyChanged},
        {10, 0, 255, Action::HostKeyRejected},
        {0, 1, 255, Action::LoginSucceeded},
        {1, 1, 255, Action::LoginRejected},
        {2, 1, 255, Action::LoginIncomplete},
        {4, 1, 255, Action::LoginIncomplete},
        {11, 1, 255, Action::LoginLost},
        {3, 1, 255, Action::None},
        {0, 2, 1, Action::ListingResult},
        {1, 2, 1, Action::ErrorReport},
        {1, 2, 255, Action::ErrorReport},
        {0, 2, 0, Action::None},
        {0, 2, 2, Action::ListingEnd},
        {1, 2, 2, Action::ListingEnd},
        {5, 3, 1, Action::TransferEvent},
        {0, 3, 2, Action::TransferEvent},
        {6, 4, 1, Action::TransferEvent},
        {1, 4, 255, Action::TransferEvent},
        {0, 6, 255, Action::RemoteRefresh},
        {1, 6, 255, Action::RemoteRefresh},
        {1, 11, 1, Action::ErrorReport},
        {1, 11, 255, Action::ErrorReport},
        {0, 11, 2, Action::DeleteDirEnd},
        {1, 11, 2, Action::DeleteDirEnd},
        {0, 11, 1, Action::None},
        {0, 7, 255, Action::None},
        {0, 8, 2, Action::None},
        {0, 10, 255, Action::None},
        {0, 99, 0, Action::None},
    };
    for (const TableCase& c : cases)
        EXPECT_EQ(QXSessionEventTable::Decide(uint8_t(c.status), uint8_t(c.cmd), uint8_t(c.evt)), c.action)
            << "status " << c.status << " cmd " << c.cmd << " evt " << c.evt;
}

TEST(PromptQueue, ShowsOneAtATimeInOrderAndNeverNests)
{
    // A pushed prompt is shown at once only if nothing else is showing; otherwise it waits for the
    // done of the one before it.
    QXPromptQueue queue;
    std::vector<std::string> log;
    std::function<void()> pendingDone;
    queue.Push([&](std::function<void()> done) {
        log.push_back("first");
        pendingDone = done;
    });
    // Answered at once: must still wait for the first, and run after it without nesting.
    int depth = 0;
    // Depth counts shows on the stack. The third prompt, started through the second one's done(),
    // must still see 0. So the next prompt runs after the current show returns, never inside
    // done().
    for (const char* name : {"second", "third"})
        queue.Push([&, name](std::function<void()> done) {
            EXPECT_EQ(depth, 0) << name;
            ++depth;
            log.push_back(name);
            done();
            --depth;
        });
    EXPECT_EQ(log, std::vector<std::string>{"first"});
    EXPECT_TRUE(queue.IsShowing());
    EXPECT_EQ(queue.Pending(), 2u);
    // A second done from the same prompt must not advance the queue again.
    pendingDone();
    pendingDone(); // a second call changes nothing
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(queue.IsShowing());

    queue.Push([&](std::function<void()> done) { pendingDone = done; });
    queue.Push([&](std::function<void()>) { log.push_back("dropped"); });
    // Clear drops the waiting prompt and makes the showing prompt's done do nothing, so the
    // dropped prompt never runs.
    queue.Clear();
    pendingDone();
    EXPECT_EQ(log.back(), "third");
}

TEST(SFTPEventProxy, PostsACopyLaterAndNothingAfterDetach)
{
    EventSink sink;
    QXSFTPEventProxy proxy(&sink);
    {
        std::string text = "{\"a\":1}\n";
        // The text buffer is overwritten right after the call, so the posted event has to carry
        // its own copy.
        proxy.onSFTPRecvData(0, 2, 1, text.c_str(), nullptr, 0);
        text.assign(text.size(), 'x'); // the engine's text lives only for the call
    }
    EXPECT_TRUE(sink.texts.empty()) << "also on the window's own thread, events are posted";
    // From another thread, 100 numbered texts are sent, then a null text that arrives as an empty
    // string. Order is kept and each event is handled on this thread, where the sink lives.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            proxy.onSFTPRecvData(0, 2, 1, std::to_string(i).c_str(), nullptr, 0);
        proxy.onSFTPRecvData(0, 2, 1, nullptr, nullptr, 0);
    });
    worker.join();
    // 102 is the first text, plus the 100 numbered ones, plus the null one.
    ASSERT_TRUE(RunUntil([&] { return sink.texts.size() == 102; }));
    EXPECT_EQ(sink.texts[0], "{\"a\":1}\n");
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(sink.texts[size_t(i) + 1], std::to_string(i));
    EXPECT_EQ(sink.texts.back(), "");
    for (std::thread::id t : sink.threads)
        EXPECT_EQ(t, std::this_thread::get_id());

    // After Detach, a late callback posts nothing, even once pending events have been processed.
    proxy.Detach();
    proxy.onSFTPRecvData(0, 2, 1, "late", nullptr, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.texts.size(), 102u);
}

// A controller whose engine session was never connected: events are posted to it as the
// proxy would.
class ControllerWithoutServer : public ::testing::Test {
protected:
    // The controller is built on a client that never connected. The column 300 and the two stored
    // paths set here are what the close tests expect to be kept.
    void SetUp() override
    {
        ASSERT_TRUE(m_userDir.isValid());
        m_env = std::make_unique<CEnvMng>(QXString(QX_SOURCE_DIR "/resources/config"),
                                          QXString(m_userDir.path().toStdString()));
        m_info.m_strSessionId = u"sfw_0123456789ABCDEF";
        m_info.m_strHost = u"127.0.0.1";
        m_info.m_nPort = 22;
        m_info.m_nColPos = 300;
        m_info.m_strLastRemotePath = u"/srv/old";
        m_info.m_strLastLocalPath = u"/home/old";
        m_controller = std::make_unique<CSessionController>(m_info, m_client, m_env.get(), m_view);
    }
    // A closed controller releases its session on a thread of its own: the client must
    // outlive that call, as the program waits for it before it ends.
    void TearDown() override
    {
        m_controller.reset();
        EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(10)));
    }
    // Mimics the proxy: the event is queued to the controller and handled only when events are
    // processed.
    void Post(int status, int cmd, int evt, const std::string& json)
    {
        QCoreApplication::postEvent(m_controller.get(), new QXEngineEvent(uint8_t(status), uint8_t(cmd), uint8_t(evt), json));
    }
    // Lets posted events and the notifications they post run.
    void Settle()
    {
        // A fixed number of passes, rather than waiting for a condition, because many cases expect
        // nothing at all to happen.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QXSFTPClient m_client;
    QTemporaryDir m_userDir;
    std::unique_ptr<CEnvMng> m_env;
    SessionInfo m_info;
    SessionTestView m_view;
    std::unique_ptr<CSessionController> m_controller;
};

TEST_F(ControllerWithoutServer, EventsReachThePanesAndBoxesAsTheTableSays)
{
    struct Case {
        int status, cmd, evt;
        std::string json;
        int routeTarget;        // -1: no route expected
        std::string routeType;
        std::string prompt;     // "": no prompt expected
    };
    // A listing result goes to the remote pane, target 1, as disppath carrying the JSON unchanged.
    // An error box reads "[errcode] errmsg", and JSON that does not parse, or has fields that are
    // not strings, gives "[] ". A listing result that does not parse shows nothing.
    const Case cases[] = {
        {0, 2, 1, "{\"itemid\":\"abc\",\"info\":{\"rootpath\":\"/x\"}}\n", 1, "disppath", ""},
        {1, 2, 1, "{\"errcode\":\"-3\",\"errmsg\":\"SFTP open failed!!\"}\n", -1, "", "[-3] SFTP open failed!!"},
        {1, 11, 1, "{\"errcode\":\"-5\",\"errmsg\":\"no\"}\n", -1, "", "[-5] no"},
        {1, 2, 1, "not json", -1, "", "[] "},
        {1, 2, 1, "{\"errcode\":5,\"errmsg\":[1]}\n", -1, "", "[] "},
        {0, 2, 1, "not json", -1, "", ""},
        {0, 6, 255, "", 1, "refresh", ""},
        {1, 6, 255, "", 1, "refresh", ""},
        {0, 11, 2, "{\"itemid\":\"zz\"}\n", 1, "refresh", ""},
        {0, 1, 255, "", 1, "initpath", ""},
        {0, 7, 255, "", -1, "", ""},
        {0, 2, 2, "{}", -1, "", ""},
    };
    for (const Case& c : cases) {
        // Routes and prompts are cleared for each case, but the controller's state carries over,
        // so the login row still counts at the end.
        m_view.routes.clear();
        m_view.prompts.clear();
        Post(c.status, c.cmd, c.evt, c.json);
        Settle();
        SCOPED_TRACE("status " + std::to_string(c.status) + " cmd " + std::to_string(c.cmd) + " " + c.json);
        if (c.routeTarget < 0) {
            EXPECT_TRUE(m_view.routes.empty());
        } else {
            ASSERT_EQ(m_view.routes.size(), 1u);
            EXPECT_EQ(m_view.routes[0].target, c.routeTarget);
            EXPECT_EQ(m_view.routes[0].type, c.routeType);
            // Only disppath routes carry JSON.
            EXPECT_EQ(m_view.routes[0].hasJson, c.routeType == "disppath");
            if (c.routeType == "disppath") {
                EXPECT_EQ(m_view.routes[0].json, c.json);
            }
        }
        if (c.prompt.empty()) {
            EXPECT_TRUE(m_view.prompts.empty());
        } else {
            ASSERT_EQ(m_view.prompts.size(), 1u);
            EXPECT_EQ(m_view.prompts[0].text, c.prompt);
        }
    }
    EXPECT_TRUE(m_controller->IsLoggedIn()) << "the login result of status 0 counted";
    EXPECT_EQ(m_view.nested, 0);
}

TEST_F(ControllerWithoutServer, ManyFailuresShowTheirBoxesOneAfterAnother)
{
    // Fifty error events are posted at once. Each box waits its turn, so all fifty appear in
    // order, none nested, and the queue ends empty.
    for (int i = 0; i < 50; ++i)
        Post(1, 11, 1, "{\"errcode\":\"-1\",\"errmsg\":\"e" + std::to_string(i) + "\"}\n");
    ASSERT_TRUE(RunUntil([&] { return m_view.prompts.size() == 50 && m_controller->PendingPrompts() == 0; }));
    EXPECT_EQ(m_view.nested, 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(m_view.prompts[size_t(i)].text, "[-1] e" + std::to_string(i));
}

TEST_F(ControllerWithoutServer, ClipboardAndFrameName)
{
    // The frame name is the session id. The clipboard flag turns true after setclipboard and false
    // again after getclipboard. An unknown key gives an empty string.
    EXPECT_EQ(m_controller->GetFrameInfo(u"FrameName"), QXString(u"sfw_0123456789ABCDEF"));
    EXPECT_EQ(m_controller->GetFrameInfo(u"clipboard"), QXString(u"false"));
    const std::string sel = "{\"list\":[]}";
    m_controller->OnRequest(u"download", u"setclipboard", &sel);
    EXPECT_EQ(m_controller->GetFrameInfo(u"clipboard"), QXString(u"true"));
    m_controller->OnRequest(u"download", u"getclipboard", nullptr);
    EXPECT_EQ(m_controller->GetFrameInfo(u"clipboard"), QXString(u"false"));
    EXPECT_EQ(m_controller->GetFrameInfo(u"other"), QXString());
}

TEST_F(ControllerWithoutServer, RefusedFolderDeletionLeavesNoWaitCursor)
{
    // With no connected session the deletion is refused before a wait cursor begins, so none is
    // left on.
    m_controller->OnRequest(u"delfolder", u"/tmp/x", nullptr);
    Settle();
    EXPECT_EQ(m_view.waitBegun, 0);
    EXPECT_EQ(m_view.waitDepth, 0);
}

TEST_F(ControllerWithoutServer, CloseSavesAtOnceAndIgnoresLaterEvents)
{
    QXFrameState state;
    state.left = 100;
    state.top = 50;
    state.right = 900;
    state.bottom = 650;
    state.column = -1; // never laid out: the stored column stays
    state.localPath = u"/home/me";
    // Close writes session.ini at once, so the file can be read straight after the call.
    m_controller->Close(state);
    const std::string ini = ReadFile(m_userDir.path() + "/session.ini");
    EXPECT_NE(ini.find("[sfw_0123456789ABCDEF]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("SAVEFRAMEPOS=100`50`900`650"), std::string::npos) << ini;
    EXPECT_NE(ini.find("MLRCOLPOS=300"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LASTLOCALPATH=/home/me"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LASTREMOTEPATH=/srv/old"), std::string::npos) << "a pane without a folder keeps the stored one";

    // Events after Close are ignored: no error box, no route, and a login result no longer sets
    // the logged-in state.
    Post(1, 2, 1, "{\"errcode\":\"-1\",\"errmsg\":\"late\"}\n");
    Post(0, 1, 255, "");
    Settle();
    EXPECT_TRUE(m_view.prompts.empty());
    EXPECT_TRUE(m_view.routes.empty());
    EXPECT_FALSE(m_controller->IsLoggedIn());
}

TEST_F(ControllerWithoutServer, ALaidOutColumnIsSaved)
{
    QXFrameState state;
    state.right = 10;
    state.bottom = 10;
    // A column of 0 counts as laid out and is written, while the -1 in the test above kept the
    // stored 300.
    state.column = 0;
    m_controller->Close(state);
    EXPECT_NE(ReadFile(m_userDir.path() + "/session.ini").find("MLRCOLPOS=0"), std::string::npos);
}

#include "session/QXDirCaptionLayout.h"

namespace {
// Arrows are written as >(path) and other items as label(path), separated by blanks.
std::string Describe(const std::vector<QXDirCaptionLayout::Item>& items)
{
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += " ";
        out += item.kind == QXDirCaptionLayout::Arrow ? ">(" + item.path.ToUtf8() + ")"
                                                      : item.label.ToUtf8() + "(" + item.path.ToUtf8() + ")";
    }
    return out;
}
} // namespace

TEST(DirCaptionLayout, SplitsAtSlashesWithTheRootAsAnItemAndKeepsBlanks)
{
    // Each non-empty component becomes an item whose path is the prefix up to it. Between two
    // items sits an arrow carrying the path of the item before it. Doubled and trailing slashes
    // add nothing, blanks are kept, a relative path has no root item, and an empty path gives no
    // items.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/(/)"},
        {"/home/user", "/(/) >(/) home(/home) >(/home) user(/home/user)"},
        {"/dir /x ", "/(/) >(/) dir (/dir ) >(/dir ) x (/dir /x )"},
        {"/a//b/", "/(/) >(/) a(/a) >(/a) b(/a/b)"},
        {"rel/x", "rel(rel) >(rel) x(rel/x)"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Describe(QXDirCaptionLayout::Split(QXString(path))), expected) << path;
    // Joining onto the root adds no second slash.
    EXPECT_EQ(QXDirCaptionLayout::Join(u"/", u"etc"), QXString(u"/etc"));
    EXPECT_EQ(QXDirCaptionLayout::Join(u"/a", u"b"), QXString(u"/a/b"));
}

TEST(DirCaptionLayout, FitsTheDeepestLevelsAndEndsAtAnyWidth)
{
    // Items of widths 10, 8, 30, 8, 40 (root, arrow, name, arrow, name); "more" is 12 wide.
    const std::vector<int> widths{10, 8, 30, 8, 40};
    struct Case {
        int width;
        std::vector<int> visible;
        bool more;
        int moreIndex;
    };
    // Visible items are listed deepest first. When not everything fits, "more" takes room of its
    // own and its index marks where the cut falls. At width 80 the two deepest items show and
    // "more" stands at index 2. A width of 0 shows nothing, not even "more".
    const Case cases[] = {
        {0, {}, false, -1},
        {1, {}, true, 4},
        {16, {}, true, 4},
        {45, {}, true, 3},            // the last level fits alone but gives way to "more"
        {60, {}, true, 2},
        {70, {4}, true, 2},
        {80, {4, 3}, true, 2},
        {100, {4, 3}, true, 1},
        {116, {4, 3, 2}, true, 0},    // all but the root would fit: the arrow gives way to "more"
        {120, {4, 3, 2, 1, 0}, false, -1},
        {200, {4, 3, 2, 1, 0}, false, -1},
    };
    for (const Case& c : cases) {
        // Both outputs start with values no case expects, so Fit must set them on every path.
        int moreIndex = 7;
        bool more = true;
        EXPECT_EQ(QXDirCaptionLayout::Fit(widths, 12, c.width, moreIndex, more), c.visible) << c.width;
        EXPECT_EQ(more, c.more) << c.width;
        EXPECT_EQ(moreIndex, c.moreIndex) << c.width;
    }
    int moreIndex = 0;
    bool more = true;
    // With no items, nothing is shown and "more" is false whatever the width.
    EXPECT_TRUE(QXDirCaptionLayout::Fit({}, 12, 100, moreIndex, more).empty());
    EXPECT_FALSE(more);
}
