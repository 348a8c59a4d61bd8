/*
 * Tests connecting and logging in through the SFTP client against local test servers, and checks
 * the connect and login events it reports. Each test drives m_client from the SftpTest base. It
 * calls connectSession, then answerHostKey when the server's key is not known, then loginSession.
 * It reads the results from an EventRecorder by waiting for events that match isConnect or
 * isLogin. A mark taken from the recorder's size before each call makes the next wait see only
 * events that come after that call. Host-key tests also inspect the known_hosts file the client
 * writes under m_dir/qx, and count password attempts in the server's log.
 */
#include "SftpTestBase.h"
#include "TcpTestServer.h"
#include "tests/fixtures/AsyncSshServer.h"
#include "tests/fixtures/SshdServer.h"

#include <sys/resource.h>

#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// The tests read an event with evt 255 as the outcome of a session call: cmd 0 here selects the
// connect outcome, and cmd 1 below selects the login outcome.
bool isConnect(const SftpEvent& e) { return e.evt == 255 && e.cmd == 0; }
bool isLogin(const SftpEvent& e) { return e.evt == 255 && e.cmd == 1; }

// Adds one helper that takes a connection through the unknown-key question, for the tests that
// only care about what comes after the answer.
class SftpConnectTest : public SftpTest {
protected:
    // Connects to a server whose key is not known yet, answers, and gives the connect
    // event that follows the answer.
    ::testing::AssertionResult answerUnknownKey(const SshdServer& sshd, const QXString& name, QXHostKeyAnswer answer,
                                                EventRecorder& ev, SftpEvent& after)
    {
        // A false return from connectSession means no connect event can be expected, so the helper
        // stops here.
        if (!m_client->connectSession(name, QXString(sshd.host()), sshd.port(), &ev))
            return ::testing::AssertionFailure() << "no connection";
        SftpEvent e;
        // Status 8 is the outcome the tests below get for a key not yet known; that event carries
        // the fingerprint that is then answered.
        if (!ev.waitFor(isConnect, &e) || e.status != 8)
            return ::testing::AssertionFailure() << "expected status 8, got " << e.status << " " << e.json;
        // The mark is taken before answering so the next wait starts after the status-8 event;
        // without it, waitFor would return that same event again.
        const size_t mark = ev.size();
        if (!m_client->answerHostKey(name, answer))
            return ::testing::AssertionFailure() << "answer refused";
        if (!ev.waitFor(isConnect, &after, std::chrono::seconds(10), mark))
            return ::testing::AssertionFailure() << "no event after the answer";
        return ::testing::AssertionSuccess();
    }
};

// Counts occurrences by restarting the search one character past each hit, so overlapping hits
// count: "aa" in "aaaa" is found at 0, 1 and 2, giving 3.
size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST_F(SftpConnectTest, UnknownHostKeyIsAskedBeforeAnyPasswordIsSent)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    // A baseline taken before connecting, so only password attempts made by this test are
    // compared.
    const size_t attemptsBefore = countOf(sshd.logText(), "method password");
    ASSERT_TRUE(m_client->connectSession(u"s1", QXString(sshd.host()), sshd.port(), &ev));
    SftpEvent e;
    ASSERT_TRUE(ev.waitFor(isConnect, &e));
    ASSERT_EQ(e.status, 8) << e.json;
    EXPECT_EQ(e.parsed["fingerprint"].asString(), sshd.hostKeyFingerprint());
    EXPECT_EQ(e.parsed["keytype"].asString(), sshd.hostKeyType());
    EXPECT_EQ(e.parsed["host"].asString(), sshd.host());
    EXPECT_EQ(e.parsed["port"].asInt(), sshd.port());
    // Each event's JSON text ends in a newline, as the literal comparisons further down also
    // expect.
    EXPECT_EQ(e.json.back(), '\n');

    // Until the key is answered, a login is refused as "not connected" and sends nothing.
    size_t mark = ev.size();
    // The login is sent while the key question is still open; its outcome is checked on the next
    // lines.
    m_client->loginSession(u"s1", QXString(sshd.user()), QXString(sshd.password()));
    ASSERT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(10), mark));
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.json, "{\"reason\":\"notconnected\"}\n");
    EXPECT_EQ(countOf(sshd.logText(), "method password"), attemptsBefore);

    // AcceptOnce answers the pending question; the connect event that follows reports status 0.
    mark = ev.size();
    ASSERT_TRUE(m_client->answerHostKey(u"s1", QXHostKeyAnswer::AcceptOnce));
    ASSERT_TRUE(ev.waitFor(isConnect, &e, std::chrono::seconds(10), mark));
    EXPECT_EQ(e.status, 0);
    EXPECT_FALSE(m_client->answerHostKey(u"s1", QXHostKeyAnswer::AcceptOnce)) << "no second answer";

    // A wrong password fails; the right one then succeeds on the same connection.
    mark = ev.size();
    // A wrong password gives status 1 but leaves the session connected, so the next login on the
    // same name can still succeed.
    m_client->loginSession(u"s1", QXString(sshd.user()), u"wrong-password");
    ASSERT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(30), mark));
    EXPECT_EQ(e.status, 1);
    mark = ev.size();
    m_client->loginSession(u"s1", QXString(sshd.user()), QXString(sshd.password()));
    ASSERT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(30), mark));
    EXPECT_EQ(e.status, 0);
    // Without this check, the equal counts compared earlier could come from a log that never
    // records attempts at all.
    EXPECT_GT(countOf(sshd.logText(), "method password"), attemptsBefore) << "the log check must see attempts";
    EXPECT_FALSE(fs::exists(m_dir / "qx" / "known_hosts")) << "accept once remembers nothing";
    EXPECT_FALSE(ev.sawData());

    m_client->disconnectSession(u"s1");
    EXPECT_FALSE(m_client->hasSession(u"s1"));
}

// The first connection stores the key, the second uses it without asking, and after the server's
// key changes the third is stopped with status 9.
TEST_F(SftpConnectTest, RememberedKeyGoesStraightOnAndAChangedKeyIsRefused)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    SftpEvent e;
    ASSERT_TRUE(answerUnknownKey(sshd, u"s1", QXHostKeyAnswer::AcceptAndRemember, ev, e));
    EXPECT_EQ(e.status, 0);
    const std::string stored = readFile(m_dir / "qx" / "known_hosts");
    EXPECT_NE(stored.find("[" + sshd.host() + "]:" + std::to_string(sshd.port()) + " " + sshd.hostKeyType() + " "),
              std::string::npos)
        << stored;
    m_client->disconnectSession(u"s1");

    EventRecorder ev2;
    // A new name, s2, is used so the check covers a fresh session that finds the key in the file.
    ASSERT_TRUE(m_client->connectSession(u"s2", QXString(sshd.host()), sshd.port(), &ev2));
    ASSERT_TRUE(ev2.waitFor(isConnect, &e));
    EXPECT_EQ(e.status, 0) << "a remembered key is not asked about again";
    m_client->disconnectSession(u"s2");

    // The server comes back on the same host and port with another key, which no longer matches
    // the stored entry.
    ASSERT_TRUE(sshd.RestartWithNewHostKey());
    EventRecorder ev3;
    const size_t attemptsBefore = countOf(sshd.logText(), "method password");
    ASSERT_TRUE(m_client->connectSession(u"s3", QXString(sshd.host()), sshd.port(), &ev3));
    ASSERT_TRUE(ev3.waitFor(isConnect, &e));
    // Status 9 carries the new key's fingerprint and the path of the file whose entry disagrees
    // with it.
    EXPECT_EQ(e.status, 9) << e.json;
    EXPECT_EQ(e.parsed["fingerprint"].asString(), sshd.hostKeyFingerprint());
    EXPECT_EQ(e.parsed["knownhosts"].asString(), (m_dir / "qx" / "known_hosts").string());
    EXPECT_TRUE(m_client->hasSession(u"s3")) << "the session stays, released";
    EXPECT_FALSE(m_client->answerHostKey(u"s3", QXHostKeyAnswer::AcceptOnce)) << "a changed key cannot be accepted";
    size_t mark = ev3.size();
    m_client->loginSession(u"s3", QXString(sshd.user()), QXString(sshd.password()));
    // A login on the stopped session is refused with status 2, and the unchanged log count shows
    // no password reached the server.
    ASSERT_TRUE(ev3.waitFor(isLogin, &e, std::chrono::seconds(10), mark));
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(countOf(sshd.logText(), "method password"), attemptsBefore);
}

TEST_F(SftpConnectTest, HashedEntryInTheUsersKnownHostsIsRecognised)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path user = m_dir / "user_known_hosts";
    writeFile(user, "# a comment, a line libssh2 cannot read, then the key\n"
                    "@cert-authority *.example ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n" +
                        sshd.knownHostsLine() + "\n");
    // ssh-keygen -H rewrites the host names in the file as hashes. The comment line and the
    // cert-authority line stay ahead of the server's entry, so the lookup must get past them.
    ASSERT_EQ(runProgram({"ssh-keygen", "-q", "-H", "-f", user.string()}), 0);
    const std::string hashed = readFile(user);
    // "|1|" starts a hashed entry. The host's plain name must no longer appear, so a match can
    // come only from the hash.
    ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;
    ASSERT_EQ(hashed.find(sshd.host()), std::string::npos) << hashed;

    EventRecorder ev;
    ASSERT_TRUE(m_client->connectSession(u"s1", QXString(sshd.host()), sshd.port(), &ev));
    SftpEvent e;
    ASSERT_TRUE(ev.waitFor(isConnect, &e));
    EXPECT_EQ(e.status, 0) << e.json;
}

// An entry whose host has no bracketed port is only about port 22; the server listens on another
// port, so both entries must still lead to the question (status 8).
TEST_F(SftpConnectTest, PlainEntryStandsForPortTwentyTwoOnly)
{
    QX_REQUIRE_SSHD(sshd);
    // On port 22 the plain entries would match, which would make this test meaningless.
    ASSERT_NE(sshd.port(), 22);
    // The public key line with its last space-separated field cut off, which leaves the type and
    // the key data for the second entry.
    const std::string key = sshd.hostKeyPublicLine().substr(0, sshd.hostKeyPublicLine().rfind(' '));
    // Another key for the plain host name, and the server's own: neither is about this port.
    for (const std::string& entry :
         {sshd.host() + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl",
          sshd.host() + " " + key}) {
        // Each round overwrites the user's known_hosts file with one entry and reuses the name s,
        // which the disconnect at the end of the round frees.
        writeFile(m_dir / "user_known_hosts", entry + "\n");
        EventRecorder ev;
        ASSERT_TRUE(m_client->connectSession(u"s", QXString(sshd.host()), sshd.port(), &ev));
        SftpEvent e;
        ASSERT_TRUE(ev.waitFor(isConnect, &e));
        EXPECT_EQ(e.status, 8) << entry << ": " << e.json;
        m_client->disconnectSession(u"s");
    }
}

// The client's known_hosts is a symlink to a file elsewhere with mode 0644; remembering a key must
// add to that file in place.
TEST_F(SftpConnectTest, RememberedKeyIsWrittenThroughALinkKeepingTheFilesMode)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path real = m_dir / "elsewhere" / "hosts";
    fs::create_directories(real.parent_path());
    fs::create_directories(m_dir / "qx");
    writeFile(real, "# kept\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(real, m_dir / "qx" / "known_hosts");
    EventRecorder ev;
    SftpEvent e;
    ASSERT_TRUE(answerUnknownKey(sshd, u"s", QXHostKeyAnswer::AcceptAndRemember, ev, e));
    EXPECT_EQ(e.status, 0);
    // The write must leave the link as a link instead of replacing it with a regular file.
    EXPECT_TRUE(fs::is_symlink(m_dir / "qx" / "known_hosts"));
    const std::string stored = readFile(real);
    // rfind with a start position of 0 is a starts-with test: the existing line must still come
    // first.
    EXPECT_EQ(stored.rfind("# kept\n", 0), 0u) << stored;
    EXPECT_NE(stored.find(sshd.knownHostsLine().substr(0, sshd.knownHostsLine().rfind(' '))), std::string::npos) << stored;
    // The 0644 bits set above must survive the write.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // The target's folder must hold exactly one regular file, the hosts file itself.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(real.parent_path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file stays";
}

TEST_F(SftpConnectTest, RejectedKeyReleasesTheConnection)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    SftpEvent e;
    // Reject gives status 10 with the fingerprint, and the session then refuses a login with
    // status 2, as in the "not connected" case.
    ASSERT_TRUE(answerUnknownKey(sshd, u"s1", QXHostKeyAnswer::Reject, ev, e));
    EXPECT_EQ(e.status, 10);
    EXPECT_EQ(e.parsed["fingerprint"].asString(), sshd.hostKeyFingerprint());
    size_t mark = ev.size();
    m_client->loginSession(u"s1", QXString(sshd.user()), QXString(sshd.password()));
    ASSERT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(10), mark));
    EXPECT_EQ(e.status, 2);
}

TEST_F(SftpConnectTest, HostThatDoesNotResolveLeavesTheRegistry)
{
    EventRecorder ev;
    // An empty name fails in the resolver without any network query.
    EXPECT_FALSE(m_client->connectSession(u"s1", QXString(), 22, &ev));
    SftpEvent e;
    // The failure event arrives with status 1 and empty JSON, and the name is not registered
    // afterwards.
    ASSERT_TRUE(ev.waitFor(isConnect, &e, std::chrono::seconds(5)));
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.json, "");
    EXPECT_FALSE(m_client->hasSession(u"s1"));
}

TEST_F(SftpConnectTest, FailedHandshakeKeepsTheSessionAndASecondConnectTriesAgain)
{
    QX_REQUIRE_SSHD(sshd);
    TcpTestServer tcp;
    // A listener that closes each connection at once, so the SSH handshake fails after the TCP
    // connect has succeeded.
    tcp.setMode(TcpTestServer::Mode::CloseAtOnce);
    EventRecorder ev;
    EXPECT_TRUE(m_client->connectSession(u"s1", u"127.0.0.1", tcp.port(), &ev));
    SftpEvent e;
    ASSERT_TRUE(ev.waitFor(isConnect, &e));
    // Status 3 reports the failed handshake, and the name stays registered for another attempt.
    EXPECT_EQ(e.status, 3);
    EXPECT_TRUE(m_client->hasSession(u"s1"));
    size_t mark = ev.size();
    m_client->loginSession(u"s1", QXString(sshd.user()), QXString(sshd.password()));
    ASSERT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(10), mark));
    EXPECT_EQ(e.status, 2) << "login before a successful connect";

    // A real server now answers on that port: "try again" connects.
    tcp.setMode(TcpTestServer::Mode::Forward, sshd.port());
    ASSERT_TRUE(open(u"s1", "127.0.0.1", tcp.port(), sshd.user(), sshd.password(), ev));
    m_client->disconnectSession(u"s1");
}

TEST_F(SftpConnectTest, ServerThatNeverSendsItsBannerFailsWithinTheLimitWithoutSpinning)
{
    TcpTestServer tcp;
    // The listener accepts the connection but never writes, so the client waits for a banner that
    // does not come.
    tcp.setMode(TcpTestServer::Mode::Silent);
    m_settings.connectTimeoutMs = 1500;
    // The client is rebuilt after the timeout change and before any connect.
    remakeClient();
    EventRecorder ev;
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // connectSession blocks until the timeout expires, so the time is measured around this call
    // alone. The event is already recorded, which is why a 1-second wait is enough.
    EXPECT_TRUE(m_client->connectSession(u"s1", u"127.0.0.1", tcp.port(), &ev));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SftpEvent e;
    ASSERT_TRUE(ev.waitFor(isConnect, &e, std::chrono::seconds(1)));
    EXPECT_EQ(e.status, 3);
    // The 1.4 s lower bound leaves room for a slightly early wake-up from the 1.5 s limit. The CPU
    // check requires less than 0.5 s of CPU over that wait.
    EXPECT_GE(waited, 1.4);
    EXPECT_LT(waited, 10.0);
    EXPECT_LT(cpuSeconds() - cpuBefore, 0.5) << "the wait must sleep on the socket, not spin";
}

TEST_F(SftpConnectTest, QueuedRequestBeforeLoginGivesOneSessionEventAndQueuesNothing)
{
    QX_REQUIRE_SSHD(sshd);
    // The user's known_hosts already holds the server's key, so the connect gives status 0 at
    // once, but no login follows.
    writeFile(m_dir / "user_known_hosts", sshd.knownHostsLine() + "\n");
    EventRecorder ev;
    ASSERT_TRUE(m_client->connectSession(u"s1", QXString(sshd.host()), sshd.port(), &ev));
    SftpEvent e;
    ASSERT_TRUE(ev.waitFor(isConnect, &e));
    ASSERT_EQ(e.status, 0);

    struct Case {
        int cmd;
        std::function<QXString()> request;
    } cases[] = {
        {2, [&] { return m_client->reqRemoteDir(u"s1", u"/", false, false); }},
        {3, [&] { return m_client->uploadFile(u"s1", u"/etc/hostname", u"/tmp/x"); }},
        {4, [&] { return m_client->downloadFile(u"s1", u"/tmp/x", u"/etc/hostname"); }},
        {8, [&] { return m_client->copyRemoteFile(u"s1", u"/a", u"/b"); }},
        {11, [&] { return m_client->deleteRemoteDir(u"s1", u"/tmp/none"); }},
    };
    for (const Case& c : cases) {
        const size_t mark = ev.size();
        // Each queued request returns an empty id, and the size check right after the return shows
        // its one event was delivered synchronously.
        EXPECT_EQ(c.request(), QXString()) << c.cmd;
        ASSERT_EQ(ev.size(), mark + 1) << c.cmd;
        const SftpEvent got = ev.all().back();
        EXPECT_EQ(got.cmd, c.cmd);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.evt, 255);
        EXPECT_EQ(got.json, "{\"errcode\":\"-1\",\"errmsg\":\"SFTP session not init!!\"}\n");
    }
    // The immediate commands refuse likewise, make-directory with its own text.
    size_t mark = ev.size();
    // makeRemoteDir refuses with an event of its own text, while existsRemotePath only returns
    // false.
    EXPECT_FALSE(m_client->makeRemoteDir(u"s1", u"/tmp/d"));
    ASSERT_EQ(ev.size(), mark + 1);
    EXPECT_EQ(ev.all().back().json, "{\"errcode\":\"-1\",\"errmsg\":\"SFTP Dir Make not init!!\"}\n");
    EXPECT_FALSE(m_client->existsRemotePath(u"s1", u"/"));
    EXPECT_EQ(ev.size(), mark + 1) << "a path test sends no event";
}

TEST_F(SftpConnectTest, SecondConnectOfALiveNameChangesNothing)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder first, second;
    ASSERT_TRUE(open(u"s1", sshd.host(), sshd.port(), sshd.user(), sshd.password(), first));
    const size_t before = first.size();
    // Connecting a name that is already live returns true but sends no event to either recorder
    // and leaves the session as it was.
    EXPECT_TRUE(m_client->connectSession(u"s1", QXString(sshd.host()), sshd.port(), &second));
    EXPECT_EQ(first.size(), before);
    EXPECT_EQ(second.size(), 0u);
    const QXString id = m_client->reqRemoteDir(u"s1", QXString(sshd.homeDir()), false, false);
    ASSERT_FALSE(id.IsEmpty());
    EXPECT_TRUE(first.waitEnd(id.ToUtf8()));
    EXPECT_EQ(second.size(), 0u) << "events still go to the first delegate";
}

TEST_F(SftpConnectTest, KeyboardInteractiveOnlyServerTakesThePassword)
{
    QX_REQUIRE_ASYNCSSH(server);
    ASSERT_TRUE(server.AuthMode("kbdint"));
    EventRecorder ev;
    EXPECT_TRUE(open(u"k1", server.host(), server.port(), server.user(), server.password(), ev));
    m_client->disconnectSession(u"k1");

    EventRecorder bad;
    // A second session on the keyboard-interactive server, whose key question is answered before a
    // wrong password is tried.
    ASSERT_TRUE(m_client->connectSession(u"k2", QXString(server.host()), server.port(), &bad));
    SftpEvent e;
    ASSERT_TRUE(bad.waitFor(isConnect, &e));
    ASSERT_TRUE(m_client->answerHostKey(u"k2", QXHostKeyAnswer::AcceptOnce));
    const size_t mark = bad.size();
    m_client->loginSession(u"k2", QXString(server.user()), u"not-the-password");
    ASSERT_TRUE(bad.waitFor(isLogin, &e, std::chrono::seconds(30), mark));
    EXPECT_EQ(e.status, 1);
    server.Reset();
}

TEST_F(SftpConnectTest, ConnectingAndDisconnectingFromManyThreadsWhileRequestsRun)
{
    QX_REQUIRE_SSHD(sshd);
    writeFile(m_dir / "user_known_hosts", sshd.knownHostsLine() + "\n");
    EventRecorder ev;
    const QXString names[] = {u"c0", u"c1", u"c2"};
    // Counts listings that returned an id; the other calls' results are ignored, because other
    // threads may connect or disconnect the same names at any moment.
    std::atomic<int> queued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread seeds its generator with its index, so the sequence of names it picks
            // repeats from run to run.
            std::mt19937 rnd(static_cast<unsigned>(t));
            for (int i = 0; i < 6; ++i) {
                const QXString& name = names[rnd() % 3];
                m_client->connectSession(name, QXString(sshd.host()), sshd.port(), &ev);
                m_client->loginSession(name, QXString(sshd.user()), QXString(sshd.password()));
                for (int r = 0; r < 3; ++r)
                    if (!m_client->reqRemoteDir(name, QXString(sshd.homeDir()), false, false).IsEmpty())
                        ++queued;
                m_client->existsRemotePath(name, QXString(sshd.homeDir()));
                // The name disconnected is picked separately, so a thread may close a session that
                // another thread is using.
                m_client->disconnectSession(names[rnd() % 3]);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Closes whatever sessions remain, so that every started command can reach its end before the
    // events are counted.
    for (const QXString& name : names)
        m_client->disconnectSession(name);
    EXPECT_GT(queued.load(), 0) << "some requests must have been queued";

    // Every command that started also ended, once.
    std::map<std::string, std::pair<int, int>> startsEnds;
    // Counts evt 0 (start) and evt 2 (end) per item id. An end without a start fails the test just
    // as a start without an end does.
    for (const SftpEvent& e : ev.all()) {
        if (e.evt == 0)
            ++startsEnds[e.itemId()].first;
        if (e.evt == 2)
            ++startsEnds[e.itemId()].second;
    }
    EXPECT_FALSE(startsEnds.empty()) << "some commands must have run";
    for (const auto& [id, counts] : startsEnds)
        EXPECT_EQ(counts.first, counts.second) << id;
}

TEST_F(SftpConnectTest, IdleConnectionSendsKeepalives)
{
    QX_REQUIRE_SSHD(sshd);
    // A one-second keepalive interval; the client is rebuilt so the connection below uses it.
    m_settings.keepaliveSeconds = 1;
    remakeClient();
    EventRecorder ev;
    const size_t before = countOf(sshd.logText(), "rtype keepalive@libssh2.org");
    ASSERT_TRUE(open(u"s1", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));
    // Idle time is what this test is about: nothing else happens on the connection.
    for (int i = 0; i < 100 && countOf(sshd.logText(), "rtype keepalive@libssh2.org") < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GE(countOf(sshd.logText(), "rtype keepalive@libssh2.org"), before + 2);
    // The connection still works after them.
    const QXString id = m_client->reqRemoteDir(u"s1", QXString(sshd.homeDir()), false, false);
    SftpEvent end;
    ASSERT_TRUE(ev.waitEnd(id.ToUtf8(), &end));
    EXPECT_EQ(end.status, 0);
}
