// The registry of open session windows: one window a session, registered before it can
// close, opened at its last rectangle, closed through its own close.
#include "session/CFrameCliMng.h"
#include "session/CFramePlacement.h"

#include "app/CEnvMng.h"
#include "controls/QXQtString.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// DeferredDelete events are sent explicitly so windows closed with WA_DeleteOnClose are really
// destroyed, and QPointer holders such as last see null.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A session window that records what the registry did to it, in order.
class RecordingFrame : public QWidget, public ISessionFrame {
public:
    // With WA_DeleteOnClose an accepted close deletes the frame, which is how tests see a closed
    // window disappear.
    RecordingFrame(const SessionInfo& info, QStringList& log) : m_info(info), m_log(log)
    {
        setAttribute(Qt::WA_DeleteOnClose);
    }
    QWidget* GetFrameWidget() override { return this; }
    // Logs whether the window is already visible when connecting; onConnect lets a test act from
    // inside the connect, for example closing the window.
    void ConnectSession() override
    {
        m_log << QStringLiteral("connect visible=%1").arg(isVisible());
        if (onConnect)
            onConnect(this);
    }

    std::function<void(RecordingFrame*)> onConnect;
    bool refuseClose = false;

protected:
    // Logs whether the registry already knows the session when the window first shows; the tests
    // expect 1, so registration comes before showing.
    void showEvent(QShowEvent*) override
    {
        const bool registered = CFrameCliMng::GetInstance().Find(m_info.m_strSessionId) != nullptr;
        m_log << QStringLiteral("show registered=%1").arg(registered);
    }
    // A refused close keeps the registration; an accepted one unregisters first, so a session
    // leaves the registry only through its window's own close.
    void closeEvent(QCloseEvent* event) override
    {
        m_log << QStringLiteral("close");
        if (refuseClose) {
            event->ignore();
            return;
        }
        CFrameCliMng::GetInstance().Unregister(m_info.m_strSessionId);
        event->accept();
    }

private:
    SessionInfo m_info;
    QStringList& m_log;
};

SessionInfo record(const char16_t* id)
{
    SessionInfo info;
    info.m_strSessionId = id;
    info.m_strName = u"Build box";
    info.m_strHost = u"10.0.0.5";
    info.m_nPort = 2222;
    info.m_strUserId = u"deploy";
    return info;
}

class CFrameCliMngTest : public testing::Test {
protected:
    void SetUp() override
    {
        // With failNext set the factory returns nullptr with errno ENOMEM;
        // AWindowThatCannotBeMadeRegistersNothing expects OpenFrame to report that errno as its
        // error. last follows the newest frame through a QPointer.
        registry().SetFrameFactory([this](const SessionInfo& info, const QString&) -> ISessionFrame* {
            if (failNext) {
                errno = ENOMEM;
                return nullptr;
            }
            auto* frame = new RecordingFrame(info, log);
            last = frame;
            if (onConnect)
                frame->onConnect = onConnect;
            return frame;
        });
    }
    void TearDown() override
    {
        // Every open frame's refuseClose is cleared first, or CloseAll could leave windows, and
        // their registrations, behind for the next test.
        for (const QXString& id : registry().GetOpenIds()) {
            if (auto* frame = dynamic_cast<RecordingFrame*>(registry().Find(id)->m_pFrame))
                frame->refuseClose = false;
        }
        registry().CloseAll();
        registry().SetFrameFactory({});
        settle();
    }
    static CFrameCliMng& registry() { return CFrameCliMng::GetInstance(); }

    QStringList log;
    bool failNext = false;
    QPointer<RecordingFrame> last;
    std::function<void(RecordingFrame*)> onConnect;
    // Edges left, top, right, bottom: 810 - 10 gives width 800 and 620 - 20 gives height 600, the
    // QRect(10, 20, 800, 600) expected below.
    const CEnvMng::Rect defaultRect{10, 20, 810, 620};
};

// On success the error is set to 0 and the window is top-level, titled and placed at the default
// edges; its connect runs only once the event loop turns.
TEST_F(CFrameCliMngTest, OpensRegisteredTitledPlacedAndConnectsAfterShowing)
{
    int error = -1;
    ISessionFrame* frame = registry().OpenFrame(record(u"sfw_A"), defaultRect, error);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(error, 0);
    QWidget* window = frame->GetFrameWidget();
    EXPECT_EQ(window->windowTitle(), "[Build box][10.0.0.5:2222][deploy]");
    EXPECT_EQ(window->geometry(), QRect(10, 20, 800, 600));
    EXPECT_EQ(window->parentWidget(), nullptr);
    // Connecting waits for the event loop: nothing it does can run inside the opener.
    EXPECT_EQ(log, QStringList{"show registered=1"});
    settle();
    EXPECT_EQ(log, (QStringList{"show registered=1", "connect visible=1"}));

    const CSessionFrameItem* item = registry().Find(u"sfw_A");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_pWindow, window);
    EXPECT_EQ(item->m_strTitle, QXString(u"[Build box][10.0.0.5:2222][deploy]"));
    EXPECT_EQ(registry().GetOpenIds(), QXStringArray{u"sfw_A"});
}

// Registering an id that has a live window keeps the first entry; once that window is destroyed
// Find returns null and a new Register takes its place. Unregistering an unknown id does nothing.
TEST_F(CFrameCliMngTest, RegisterKeepsALiveEntryAndForgetsADestroyedWindow)
{
    auto first = std::make_unique<QWidget>();
    QWidget second;
    CSessionFrameItem item;
    item.m_strSessionId = u"sfw_B";
    item.m_pWindow = first.get();
    registry().Register(u"sfw_B", item);
    item.m_pWindow = &second;
    registry().Register(u"sfw_B", item);
    ASSERT_NE(registry().Find(u"sfw_B"), nullptr);
    EXPECT_EQ(registry().Find(u"sfw_B")->m_pWindow, first.get());

    // A window destroyed without leaving no longer holds its session open.
    first.reset();
    EXPECT_EQ(registry().Find(u"sfw_B"), nullptr);
    registry().Register(u"sfw_B", item);
    EXPECT_EQ(registry().Find(u"sfw_B")->m_pWindow, &second);
    registry().Unregister(u"sfw_B");
    EXPECT_EQ(registry().Find(u"sfw_B"), nullptr);
    registry().Unregister(u"sfw_unknown"); // nothing to remove: no effect
}

// A failed window reports the factory's errno and leaves no entry behind.
TEST_F(CFrameCliMngTest, AWindowThatCannotBeMadeRegistersNothing)
{
    failNext = true;
    int error = 0;
    EXPECT_EQ(registry().OpenFrame(record(u"sfw_C"), defaultRect, error), nullptr);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_EQ(registry().Find(u"sfw_C"), nullptr);
}

// Closing from inside the connect deletes the frame (last turns null) and unregisters it, so the
// same session id can be opened again straight away.
TEST_F(CFrameCliMngTest, AWindowClosedWhileConnectingLeavesAndTheSessionOpensAgain)
{
    onConnect = [](RecordingFrame* frame) { frame->close(); }; // a failed connect answered "No"
    int error = 0;
    ASSERT_NE(registry().OpenFrame(record(u"sfw_D"), defaultRect, error), nullptr);
    settle();
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(registry().Find(u"sfw_D"), nullptr);
    onConnect = nullptr;
    ASSERT_NE(registry().OpenFrame(record(u"sfw_D"), defaultRect, error), nullptr);
    EXPECT_NE(registry().Find(u"sfw_D"), nullptr);
}

// CloseAll asks each window to close through its own close: both log "close", the refusing one
// (sfw_E2, the last opened) stays registered and CloseAll returns false. Once it agrees, CloseAll
// returns true and the frame is deleted.
TEST_F(CFrameCliMngTest, CloseAllClosesEveryWindowThroughItsOwnClose)
{
    int error = 0;
    registry().OpenFrame(record(u"sfw_E1"), defaultRect, error);
    registry().OpenFrame(record(u"sfw_E2"), defaultRect, error);
    QPointer<RecordingFrame> stubborn = last;
    stubborn->refuseClose = true;
    settle();
    log.clear();

    EXPECT_FALSE(registry().CloseAll());
    EXPECT_EQ(log, (QStringList{"close", "close"}));
    EXPECT_EQ(registry().GetOpenIds(), QXStringArray{u"sfw_E2"});

    stubborn->refuseClose = false;
    EXPECT_TRUE(registry().CloseAll());
    settle();
    EXPECT_TRUE(registry().GetOpenIds().empty());
    EXPECT_EQ(stubborn, nullptr);
}

// Stored edges 200`150`840`630 give width 640 and height 480. With no factory OpenFrame returns
// nullptr but leaves error 0, unlike a factory failure.
TEST_F(CFrameCliMngTest, AWindowReopensAtItsStoredRectangleAndNoneOpensWithoutAFactory)
{
    SessionInfo info = record(u"sfw_F");
    info.m_strSaveFramePos = u"200`150`840`630";
    int error = 0;
    ISessionFrame* frame = registry().OpenFrame(info, defaultRect, error);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetFrameWidget()->geometry(), QRect(200, 150, 640, 480));
    frame->GetFrameWidget()->close();
    settle();

    registry().SetFrameFactory({});
    error = -1;
    EXPECT_EQ(registry().OpenFrame(info, defaultRect, error), nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(registry().Find(u"sfw_F"), nullptr);
}

} // namespace
