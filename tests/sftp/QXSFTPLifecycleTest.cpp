/*
 * Exercises the SFTP client's session lifecycle against a scriptable server, OpenSSH's server and
 * a raw TCP server: disconnecting from inside event callbacks, reusing a released session name,
 * cancelling or timing out work on a stalled server, and pausing keepalives while a command runs.
 * Each test attaches an EventRecorder to a session and uses its hook to act at a chosen event or
 * to count events that arrive after some point. The SftpLifecycleTest helpers share three atomic
 * flags that are written from the thread delivering events and read by the test thread. Most tests
 * end by checking that the recorder's size stopped growing once a disconnect or cancel returned.
 */
#include "SftpFiles.h"
#include "SftpAsyncSshTest.h"
#include "TcpTestServer.h"
#include "tests/fixtures/AsyncSshServer.h"
#include "tests/fixtures/SshdServer.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// Matches the event the cases use as the connection result, evt 255 with cmd 0; the login-result
// case below matches cmd 1 instead.
bool isConnect(const SftpEvent& e) { return e.evt == 255 && e.cmd == 0; }

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back.
    // The socket is closed without ever listening, so a connect to that port is refused unless
    // another process takes it in the meantime.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is in network byte order.
    return ntohs(addr.sin_port);
}

// Sessions to the scriptable server, whose lifetime a delegate cuts short.
class SftpLifecycleTest : public SftpAsyncSshTest {
protected:

    // Makes the recorder disconnect the session from inside the first event that matches,
    // and counts the events that still reach it once that call has returned.
    void disconnectInside(EventRecorder& ev, const QXString& name, EventRecorder::Match when)
    {
        // Resets the per-case results; m_disconnecting is not reset here, so the caller resets it
        // before each session starts.
        m_disconnected = false;
        m_lateEvents = 0;
        // The hook runs on whatever thread delivers the event. Once m_disconnected is set, every
        // later delivery is only counted.
        ev.setHook([this, name, when](const SftpEvent& e) {
            if (m_disconnected) {
                ++m_lateEvents;
                return;
            }
            // exchange lets exactly one matching event issue the disconnect, even if two workers
            // deliver matches at once. Because m_disconnected is set only after disconnectSession
            // returns, events delivered during that call are neither acted on nor counted as late.
            if (!when(e) || m_disconnecting.exchange(true))
                return;
            m_client->disconnectSession(name);
            m_disconnected = true;
        });
    }

    // Waits until the server's log, past mark, says it holds a request of this type.
    bool serverHolds(size_t mark, int requestType)
    {
        // Searching from mark skips any holding line the server logged for earlier requests.
        const std::string line = "holding SFTP request type " + std::to_string(requestType) + "\n";
        // Polls every 10 ms for up to 10 seconds and returns false on timeout, so the caller's
        // assertion fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_server->logText().find(line, mark) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // One-shot guard for the disconnect; the test resets it before each case.
    std::atomic<bool> m_disconnecting{false};
    // Set only after disconnectSession has returned inside the hook; the test thread polls it.
    std::atomic<bool> m_disconnected{false};
    // Deliveries that reached the hook after m_disconnected was set.
    std::atomic<int> m_lateEvents{0};
};

} // namespace

// Ends a session at a different stage in each case, from a refused TCP connect to mid-upload. It
// then checks that the session is gone, that another session still completes a listing, and that
// nothing arrived after the disconnect returned.
TEST_F(SftpLifecycleTest, DelegateThatDisconnectsFromInsideAnEventEndsTheSessionSafely)
{
    // Closing each connection at once makes the handshake fail, which gives the failed-handshake
    // case.
    TcpTestServer hangUp;
    hangUp.setMode(TcpTestServer::Mode::CloseAtOnce);
    // The 200,000,000-byte sparse source keeps the uploads running long enough that they are all
    // still active when the first progress event arrives.
    writeSparseFile((m_dir / "big").string(), 200'000'000);
    // Each case gives the port to connect to, whether to open a logged-in session first, the event
    // that triggers the disconnect, and the command that produces that event; a null act means
    // connect or login alone produces it.
    struct Case {
        const char* what;
        int port;
        bool loggedIn;
        EventRecorder::Match when;
        std::function<void(const QXString&)> act;
    } cases[] = {
        {"no TCP connection", closedPort(), false, isConnect, nullptr},
        {"failed handshake", hangUp.port(), false, isConnect, nullptr},
        {"unknown host key", m_server->port(), false, isConnect, nullptr},
        {"login result", m_server->port(), true, [](const SftpEvent& e) { return e.evt == 255 && e.cmd == 1; },
         nullptr},
        // makeRemoteDirs goes on making levels after the first one's event.
        {"make-directory event", m_server->port(), true, [](const SftpEvent& e) { return e.cmd == 10; },
         [this](const QXString& n) { m_client->makeRemoteDirs(n, u"/m1/m2/m3"); }},
        {"start of a queued command", m_server->port(), true, [](const SftpEvent& e) { return e.evt == 0; },
         [this](const QXString& n) { m_client->reqRemoteDir(n, u"/", false, false); }},
        {"upload progress on a worker while others run", m_server->port(), true,
         [](const SftpEvent& e) { return e.status == 5; },
         [this](const QXString& n) {
             // Four uploads queued together, so several workers are running when the first
             // status-5 event triggers the disconnect.
             for (int i = 0; i < 4; ++i)
                 m_client->uploadFile(n, QXString((m_dir / "big").string()), QXString::Format(u"/big%d", i));
         }},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case its own session name (d0, d1, …), so a session left over by an earlier
        // case cannot collide with it.
        const QXString name = QXString::Format(u"d%d", i++);
        EventRecorder ev;
        m_disconnecting = false;
        if (c.loggedIn) {
            // The hook is installed only after open, so the connect and login events from open do
            // not trigger the disconnect. With no act, a second login is issued on the open
            // session, and its result is the trigger.
            ASSERT_TRUE(open(name, m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
            disconnectInside(ev, name, c.when);
            c.act ? c.act(name) : m_client->loginSession(name, QXString(m_server->user()),
                                                          QXString(m_server->password()));
        } else {
            // The hook goes in before connectSession so that it is in place for the very first
            // connect event.
            disconnectInside(ev, name, c.when);
            m_client->connectSession(name, u"127.0.0.1", c.port, &ev);
        }
        // Waits at most 3000 × 10 ms = 30 s for the hook to finish its disconnect.
        for (int t = 0; t < 3000 && !m_disconnected; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(m_disconnected.load());
        EXPECT_FALSE(m_client->hasSession(name));
        // Baseline for the final check that the recorder got nothing more.
        const size_t after = ev.size();
        // The registry still works, and nothing more arrives for the session.
        EventRecorder other;
        // The full round trip on "other" also gives any late events time to arrive before the
        // counts are compared.
        ASSERT_TRUE(open(u"other", m_server->host(), m_server->port(), m_server->user(), m_server->password(), other));
        const QXString id = m_client->reqRemoteDir(u"other", u"/", false, false);
        EXPECT_TRUE(other.waitEnd(id.ToUtf8()));
        m_client->disconnectSession(u"other");
        // Removing the hook stops the late count, but ev.size still records any later delivery for
        // the comparison below.
        ev.setHook(nullptr);
        EXPECT_EQ(m_lateEvents.load(), 0);
        EXPECT_EQ(ev.size(), after);
    }
}

// Once all four uploads have reported progress, no event may be recorded after disconnectSession
// returns; events delivered during the call are allowed.
TEST_F(SftpLifecycleTest, NoEventAfterDisconnectReturnsWhileFourTransfersReport)
{
    writeSparseFile((m_dir / "big").string(), 200'000'000);
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
    std::vector<QXString> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(m_client->uploadFile(u"s", QXString((m_dir / "big").string()), QXString::Format(u"/b%d", i)));
    // Waits for a status-5 event from each upload id, so all four are mid-transfer when the
    // disconnect comes.
    for (const QXString& id : ids)
        ASSERT_TRUE(ev.waitFor([&](const SftpEvent& e) { return e.status == 5 && e.itemId() == id.ToUtf8(); }));
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};
    // Counts only deliveries that start after returned is set.
    ev.setHook([&](const SftpEvent&) {
        if (returned)
            ++late;
    });
    m_client->disconnectSession(u"s");
    returned = true;
    // The size is taken right after the return and compared again after the 300 ms wait.
    const size_t after = ev.size();
    // Whatever was still on its way would have arrived by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ev.setHook(nullptr);
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(ev.size(), after);
}

// A session whose handshake failed stays registered under its name. Opening that name again with a
// new recorder must send events to the new recorder only.
TEST_F(SftpLifecycleTest, ReleasedSessionConnectedAgainReportsToTheNewDelegate)
{
    TcpTestServer tcp;
    tcp.setMode(TcpTestServer::Mode::CloseAtOnce);
    EventRecorder first, second;
    ASSERT_TRUE(m_client->connectSession(u"s", u"127.0.0.1", tcp.port(), &first));
    SftpEvent e;
    ASSERT_TRUE(first.waitFor(isConnect, &e));
    ASSERT_EQ(e.status, 3);
    ASSERT_TRUE(m_client->hasSession(u"s")) << "a failed handshake keeps the session";
    const size_t firstCount = first.size();

    // The same port now forwards to the scriptable server, so the reconnect uses the same address
    // but reaches a working SSH server.
    tcp.setMode(TcpTestServer::Mode::Forward, m_server->port());
    ASSERT_TRUE(open(u"s", "127.0.0.1", tcp.port(), m_server->user(), m_server->password(), second));
    const QXString id = m_client->reqRemoteDir(u"s", u"/", false, false);
    EXPECT_TRUE(second.waitEnd(id.ToUtf8()));
    EXPECT_EQ(first.size(), firstCount) << "the old delegate hears nothing more";
    m_client->disconnectSession(u"s");
}

TEST_F(SftpLifecycleTest, CommandWaitingOnASlowServerHoldsUpNoOtherSession)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder slowEv, fastEv;
    ASSERT_TRUE(open(u"slow", m_server->host(), m_server->port(), m_server->user(), m_server->password(), slowEv));
    ASSERT_TRUE(open(u"fast", sshd.host(), sshd.port(), sshd.user(), sshd.password(), fastEv));
    // With a 3-second reply delay, makeRemoteDir on "slow" blocks its thread for about that long.
    ASSERT_TRUE(m_server->Delay(3.0));
    std::atomic<bool> started{false};
    std::thread slow([&] {
        started = true;
        m_client->makeRemoteDir(u"slow", u"/waits");
    });
    // Spins until the thread has started, then sleeps 200 ms so the slow call is most likely
    // already waiting when timing begins.
    while (!started)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_client->existsRemotePath(u"fast", QXString(sshd.homeDir())));
    EXPECT_TRUE(m_client->hasSession(u"slow"));
    // The timed span covers the existence check on "fast" and the registry query for "slow";
    // neither may wait for the blocked command.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    slow.join();
    // The limit of 1.5 s is half the 3-second delay.
    EXPECT_LT(took, 1.5) << "the other session waited for the slow one";
    m_server->Delay(0);
}

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tests keep the last such event of an item to read its status and errcode.
bool isOutcome(const SftpEvent& e) { return e.evt == 1 && (e.status == 0 || e.status == 1); }

// Passed to serverHolds to match the server's holding line for an open request.
constexpr int kOpenRequest = 3; // SSH_FXP_OPEN

} // namespace

// With server replies held for 60 s, cancelling a queued listing and a download stuck in its open
// must end each within a second with status 1 and errcode -4. Then, depending on the channel
// limit, the same session either keeps working or is logged out and must be reopened before four
// listings succeed.
TEST_F(SftpLifecycleTest, CancelAgainstAStalledServerEndsWithinASecond)
{
    writeFile(m_server->root() + "/f", "content");
    struct Case {
        const char* what;
        int sessions;      // session channels the server grants a connection (0: any)
        bool stays;        // the connection outlives the abandoned operations
    } cases[] = {
        // Both wait inside an operation, each on its worker's own SFTP channel; only those
        // channels are let go (nothing was left half sent), and the workers open new ones.
        {"own channels", 0, true},
        // One channel for all: the first waits inside its operation with the I/O lock, the
        // second for the lock; the abandoned operation leaves the connection unusable.
        {"shared channel", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The channel limit is set before open, so the new connection is made under it.
        ASSERT_TRUE(m_server->MaxSessions(c.sessions));
        EventRecorder ev;
        ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
        ASSERT_TRUE(m_server->Delay(60));
        // Log size before the download, so serverHolds looks only at this case's lines.
        const size_t logMark = m_server->logText().size();
        const QXString waiting = m_client->downloadFile(u"s", QXString((m_dir / "f").string()), u"/f");
        // The download's open reaches the server before the second command is queued, so on
        // one shared channel it is the download that waits inside its operation.
        ASSERT_TRUE(serverHolds(logMark, kOpenRequest));
        // Ids made within one millisecond are equal.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const QXString queued = m_client->reqRemoteDir(u"s", u"/", false, false);
        // Waits for the listing's evt 0 event; the 300 ms sleep that follows lets it reach its
        // wait before the cancels.
        ASSERT_TRUE(ev.waitFor([&](const SftpEvent& e) { return e.evt == 0 && e.itemId() == queued.ToUtf8(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The queued listing is cancelled first and the waiting download second, and each cancel
        // is timed on its own.
        for (const QXString& id : {queued, waiting}) {
            SCOPED_TRACE(id.ToUtf8());
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(m_client->cancelWorkItem(u"s", id));
            SftpEvent end;
            // Allowing 10 s for the end means a slow cancel fails the one-second expectation
            // instead of the wait.
            ASSERT_TRUE(ev.waitEnd(id.ToUtf8(), &end, std::chrono::seconds(10)));
            EXPECT_LT(secondsSince(start), 1.0);
            EXPECT_EQ(end.status, 1);
            SftpEvent outcome;
            // Keeps the last outcome event of the item.
            for (const SftpEvent& e : ev.forItem(id.ToUtf8()))
                if (isOutcome(e))
                    outcome = e;
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.errcode(), "-4") << outcome.json;
        }
        EXPECT_FALSE(fs::exists(m_dir / "f")) << "a cancelled download leaves no file";
        EXPECT_EQ(m_client->isLoggedIn(u"s"), c.stays);
        // Replies are released before the follow-up listings, which would otherwise wait 60 s.
        m_server->Delay(0);
        EventRecorder again;
        if (!c.stays) {
            ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), again));
        }
        // In the shared-channel case the reopened session reports to the new recorder, so the
        // listings are waited on there.
        EventRecorder& events = c.stays ? ev : again;
        std::vector<QXString> ids;
        for (int i = 0; i < 4; ++i)
            ids.push_back(m_client->reqRemoteDir(u"s", u"/", false, false));
        for (const QXString& id : ids) {
            SftpEvent end;
            ASSERT_TRUE(events.waitEnd(id.ToUtf8(), &end));
            EXPECT_EQ(end.status, 0) << id.ToUtf8();
        }
        m_client->disconnectSession(u"s");
    }
}

TEST_F(SftpLifecycleTest, DisconnectFromAStalledServerReturnsWithinASecond)
{
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
    ASSERT_TRUE(m_server->Delay(60));
    std::vector<QXString> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(m_client->reqRemoteDir(u"s", u"/", false, false));
    std::thread immediate([&] { m_client->makeRemoteDir(u"s", u"/stalled"); });
    // Gives the listings and the blocking call 300 ms to reach their waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    m_client->disconnectSession(u"s");
    EXPECT_LT(secondsSince(start), 1.5);
    immediate.join();
    EXPECT_LT(secondsSince(start), 1.5) << "the immediate command waited too";
    // Each listing gets one more second to report its end.
    for (const QXString& id : ids)
        EXPECT_TRUE(ev.waitEnd(id.ToUtf8(), nullptr, std::chrono::seconds(1))) << "a running command gives its end";
}

// With a 1-second no-progress timeout, the first listing to time out breaks the connection and the
// other three fail right after it. The session ends up logged out, and a new command is refused
// with an empty id and one event carrying errcode -1.
TEST_F(SftpLifecycleTest, OperationThatTimesOutBreaksTheConnectionSoTheOthersFailAtOnce)
{
    m_settings.noProgressTimeoutMs = 1000;
    // Rebuilds the client so that it uses the changed m_settings.
    remakeClient();
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
    ASSERT_TRUE(m_server->Delay(60));
    const auto start = std::chrono::steady_clock::now();
    std::vector<QXString> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(m_client->reqRemoteDir(u"s", QXString::Format(u"/d%d", i), false, false));
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // ids made within one millisecond are equal
    }
    for (const QXString& id : ids) {
        SftpEvent end;
        ASSERT_TRUE(ev.waitEnd(id.ToUtf8(), &end, std::chrono::seconds(20)));
        EXPECT_EQ(end.status, 1);
    }
    // One limit for the first, not one each.
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_FALSE(m_client->isLoggedIn(u"s"));
    const size_t mark = ev.size();
    // A refused command returns an empty id and still records exactly one event.
    EXPECT_EQ(m_client->reqRemoteDir(u"s", u"/", false, false), QXString()) << "a broken connection takes nothing";
    ASSERT_EQ(ev.size(), mark + 1);
    EXPECT_EQ(ev.all().back().errcode(), "-1");
}

// With a one-second keepalive interval against OpenSSH's server, no keepalive may appear in the
// server's log while a command's start event is being handled, and keepalives must resume once it
// ends.
TEST_F(SftpLifecycleTest, NoKeepaliveWhileACommandRuns)
{
    QX_REQUIRE_SSHD(sshd);
    m_settings.keepaliveSeconds = 1;
    remakeClient();
    // Counts occurrences of the keepalive request name in the server's log, resuming each search
    // one character past the last match.
    auto keepalives = [&] {
        const std::string log = sshd.logText();
        size_t n = 0;
        for (size_t pos = log.find("keepalive@libssh2.org"); pos != std::string::npos;
             pos = log.find("keepalive@libssh2.org", pos + 1))
            ++n;
        return n;
    };
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));
    // The command is running (its start event is being delivered) and holds nothing.
    size_t atStart = 0, atEnd = 0;
    // Holds the delivery of evt 0 for about 2.8 s. Counting at 300 ms and again 2.5 s later spans
    // more than two keepalive intervals, so any keepalive sent meanwhile would raise the count.
    ev.setHook([&](const SftpEvent& e) {
        if (e.evt != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        atStart = keepalives();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        atEnd = keepalives();
    });
    const QXString id = m_client->reqRemoteDir(u"s", QXString(sshd.homeDir()), false, false);
    SftpEvent end;
    ASSERT_TRUE(ev.waitEnd(id.ToUtf8(), &end));
    ev.setHook(nullptr);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(atEnd, atStart);
    // Idle again: keepalives go on.
    for (int i = 0; i < 50 && keepalives() < atEnd + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(keepalives(), atEnd);
}

// An upload cancelled from its first status-5 event must end with errcode -4. The connection must
// stay logged in, and a following 700,000-byte upload must succeed with identical content.
TEST_F(SftpLifecycleTest, CancelledUploadLeavesTheConnectionUsable)
{
    writeRandomFile((m_dir / "big").string(), 30'000'000, 7);
    writeRandomFile((m_dir / "small").string(), 700'000, 8);
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), ev));
    std::atomic<bool> cancelled{false};
    ev.setHook([&](const SftpEvent& e) {
        // exchange makes the cancel happen once; it is issued from inside event delivery.
        if (e.status == 5 && !cancelled.exchange(true))
            m_client->cancelWorkItem(u"s", QXString(e.itemId()));
    });
    const QXString id = m_client->uploadFile(u"s", QXString((m_dir / "big").string()), u"/big");
    ASSERT_TRUE(ev.waitEnd(id.ToUtf8()));
    ev.setHook(nullptr);
    ASSERT_TRUE(cancelled.load());
    SftpEvent outcome;
    for (const SftpEvent& e : ev.forItem(id.ToUtf8()))
        if (isOutcome(e))
            outcome = e;
    EXPECT_EQ(outcome.errcode(), "-4") << outcome.json;
    // The requests still in flight were seen through: the next commands work on the
    // same connection.
    EXPECT_TRUE(m_client->isLoggedIn(u"s"));
    const QXString next = m_client->uploadFile(u"s", QXString((m_dir / "small").string()), u"/small");
    SftpEvent end;
    ASSERT_TRUE(ev.waitEnd(next.ToUtf8(), &end));
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(sameContent((m_dir / "small").string(), m_server->root() + "/small"));
}
