// The session window's controller against the real OpenSSH server: connect and login off
// the window's thread, the host-key question, password retries, the network question,
// closing with saved keys and the engine session released.
#include "SessionTestView.h"

#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "session/CSessionController.h"
#include "session/QXEngineCallThread.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/Loopback.h"
#include "tests/fixtures/SshdServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace qxtest;
using State = IQXSessionFrameView::ConnectState;
namespace fs = std::filesystem;

namespace {

// Reads a whole file into a string. A file that cannot be opened gives an empty string, so the
// find checks on it then fail with the text shown.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own temporary directory for the known-hosts files and the user config folder,
// one SFTP client shared by all its controllers, and the list of controllers it opened, which stay
// alive until TearDown.
class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The 5 second connect limit keeps the tests against a closed port short.
        m_settings.connectTimeoutMs = 5000;
        m_settings.noProgressTimeoutMs = 30000;
        // Both known-hosts files live in the temporary directory, so a key remembered in one test
        // is never seen by another test.
        m_settings.userKnownHostsFile = QXString(path("user_known_hosts"));
        m_settings.ownKnownHostsFile = QXString(path("qx/known_hosts"));
        m_client = std::make_unique<QXSFTPClient>(m_settings);
        // Shipped config comes from the source tree, while user files such as session.ini are
        // written under the temporary user folder.
        m_env = std::make_unique<CEnvMng>(QXString(QX_SOURCE_DIR "/resources/config"), QXString(path("user")));
    }
    void TearDown() override
    {
        // The controllers are destroyed before the wait, so any release call they start is among
        // those waited for. The client is reset only after that wait.
        m_controllers.clear();
        // The registry goes only after every call thread has let go of it.
        EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(60)));
        m_client.reset();
    }

    std::string path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }

    // Each call gets a new session id (sfw_TESTSESSION0001, then 0002 and so on), so every
    // controller has its own engine session and ini section. The password is stored encrypted
    // under a key derived from that id. A port of 0 means the server's own port.
    SessionInfo Info(const SshdServer& sshd, const std::string& password, int port = 0)
    {
        SessionInfo info;
        info.m_strSessionId = QXString::Format(u"sfw_TESTSESSION%04d", ++m_nSessions);
        info.m_strName = u"test";
        info.m_strHost = QXString(sshd.host());
        info.m_nPort = port ? port : sshd.port();
        info.m_strUserId = QXString(sshd.user());
        info.m_strPassword =
            QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), QXString(password));
        return info;
    }
    // ConnectSession starts the connect at once. The controller is kept in the fixture so that it
    // outlives the reference returned to the test.
    CSessionController& Open(const SessionInfo& info, SessionTestView& view)
    {
        m_controllers.push_back(std::make_unique<CSessionController>(info, *m_client, m_env.get(), view));
        m_controllers.back()->ConnectSession();
        return *m_controllers.back();
    }
    // Host-key questions get the given answer, and every other prompt goes to the handler the view
    // had before. That handler is captured by value, so the new lambda never calls itself.
    static void AcceptOnce(SessionTestView& view, int answer = QXSessionPrompt::AcceptOnce)
    {
        auto fallback = view.answerPrompt;
        view.answerPrompt = [fallback, answer](const QXSessionPrompt& p) {
            return p.kind == QXSessionPrompt::Kind::HostKey ? answer : fallback(p);
        };
    }

    QTemporaryDir m_dir;
    QXSFTPSettings m_settings;
    std::unique_ptr<QXSFTPClient> m_client;
    std::unique_ptr<CEnvMng> m_env;
    std::vector<std::unique_ptr<CSessionController>> m_controllers;
    int m_nSessions = 0;
};

} // namespace

TEST_F(SessionControllerTest, UnknownKeyIsAskedThenTheStoredPasswordLogsIn)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view;
    AcceptOnce(view);
    CSessionController& c = Open(Info(sshd, sshd.password()), view);
    // Connect and login run off the window's thread, so right after ConnectSession the controller
    // is still connecting.
    EXPECT_TRUE(c.IsConnecting());
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); })) << view.prompts.size();
    // The only prompt is the host-key question, which must name the fingerprint, the key type and
    // host:port.
    ASSERT_EQ(view.prompts.size(), 1u);
    const auto& asked = view.prompts[0];
    EXPECT_EQ(asked.kind, QXSessionPrompt::Kind::HostKey);
    EXPECT_NE(asked.text.find(sshd.hostKeyFingerprint()), std::string::npos) << asked.text;
    EXPECT_NE(asked.text.find(sshd.hostKeyType()), std::string::npos) << asked.text;
    EXPECT_NE(asked.text.find(sshd.host() + ":" + std::to_string(sshd.port())), std::string::npos) << asked.text;
    EXPECT_TRUE(view.logins.empty()) << "the stored password needs no dialog";
    // After login the remote pane, target 1, is told to start with initpath.
    ASSERT_TRUE(RunUntil([&] { return view.sawRoute(1, "initpath"); }));
    EXPECT_EQ(view.states.front(), State::Connecting);
    EXPECT_EQ(view.states.back(), State::LoggedIn);
    EXPECT_FALSE(fs::exists(path("qx/known_hosts"))) << "accept once remembers nothing";
}

TEST_F(SessionControllerTest, RememberedKeyIsNotAskedAgain)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView first;
    AcceptOnce(first, QXSessionPrompt::AcceptAndRemember);
    CSessionController& a = Open(Info(sshd, sshd.password()), first);
    ASSERT_TRUE(RunUntil([&] { return a.IsLoggedIn(); }));
    // The first window is asked about the key once. The second window uses the same known_hosts
    // file in the temporary directory and is asked nothing.
    EXPECT_EQ(first.countPrompts("SHA256:"), 1u);
    a.Close(QXFrameState{});

    SessionTestView second;
    CSessionController& b = Open(Info(sshd, sshd.password()), second);
    ASSERT_TRUE(RunUntil([&] { return b.IsLoggedIn(); }));
    // The streamed text is evaluated only when the expectation fails, which is exactly when
    // prompts holds an element.
    EXPECT_TRUE(second.prompts.empty()) << second.prompts[0].text;
}

TEST_F(SessionControllerTest, CancelledKeyClosesTheWindow)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view; // answers the key question with Cancel
    CSessionController& c = Open(Info(sshd, sshd.password()), view);
    // One close request and a single prompt, the key question; the view's default answer to it is
    // Cancel.
    ASSERT_TRUE(RunUntil([&] { return view.closeRequests == 1; }));
    EXPECT_FALSE(c.IsLoggedIn());
    EXPECT_EQ(view.prompts.size(), 1u) << "no network question after a refused key";
}

TEST_F(SessionControllerTest, EmptyStoredPasswordIsTriedOnceBeforeTheDialog)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view;
    AcceptOnce(view);
    // The stored password is empty, so the first try fails. The dialog is then answered with the
    // right user and password. Its argument records whether this is a repeated attempt.
    view.answerLogin = [&](bool) {
        return SessionTestView::LoginAnswer{true, QXString(sshd.user()), QXString(sshd.password())};
    };
    CSessionController& c = Open(Info(sshd, ""), view);
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); }));
    ASSERT_EQ(view.logins.size(), 1u);
    EXPECT_TRUE(view.logins[0]) << "the dialog asks for a second attempt";
    // The first prompt is the host-key question and the second is the wrong-password box shown
    // before the dialog.
    ASSERT_EQ(view.prompts.size(), 2u);
    EXPECT_EQ(view.prompts[1].text,
              "The password is not correct.\nIf you have saved your password, please change it in Settings.");
    // After a stored password fails, saving the password is switched off.
    EXPECT_FALSE(c.Info().m_bSavePassword);
    // A nested count of 0 means no prompt was shown while another was still open.
    EXPECT_EQ(view.nested, 0);
}

TEST_F(SessionControllerTest, StoredKeyFileLogsInWithoutAPasswordOrADialog)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string key = path("session_key");
    // An ed25519 key with an empty passphrase is created and authorized on the server. With an
    // empty stored password, only the key can log in, and the server log confirms it was used.
    const std::string line = SshdServer::MakeUserKey(key, "ed25519", "", "controller-key");
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(sshd.AuthorizeKey(line));
    SessionTestView view;
    AcceptOnce(view);
    SessionInfo info = Info(sshd, "");
    info.m_strKeyFile = QXString(key);
    CSessionController& c = Open(info, view);
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); })) << view.prompts.size();
    EXPECT_TRUE(view.logins.empty()) << "the key needs no dialog";
    EXPECT_NE(sshd.logText().find("Accepted publickey for " + sshd.user()), std::string::npos);
}

TEST_F(SessionControllerTest, WrongPasswordThenCancelClosesAndSaves)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view;
    AcceptOnce(view);
    // The view reports /tmp for pane 0, and GetPanePath(0) reads it back below to build the close
    // state.
    view.localPath = u"/tmp";
    CSessionController& c = Open(Info(sshd, "not-the-password"), view);
    // The wrong stored password brings the dialog. The view's default answer cancels it, and the
    // window is asked to close.
    ASSERT_TRUE(RunUntil([&] { return view.closeRequests == 1; }));
    EXPECT_EQ(view.logins.size(), 1u);
    EXPECT_FALSE(c.IsLoggedIn());
    EXPECT_EQ(view.countPrompts("The password is not correct."), 1u);

    // What the window does on its close request.
    QXFrameState state;
    // Close writes the rectangle as left`top`right`bottom, here 10`20`810`620, together with the
    // column and the local path, into the section named after the frame.
    state.left = 10;
    state.top = 20;
    state.right = 810;
    state.bottom = 620;
    state.column = 333;
    state.localPath = view.GetPanePath(0);
    c.Close(state);
    // The engine session is released on a call thread, so hasSession is checked only after all
    // those threads have retired.
    ASSERT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
    EXPECT_FALSE(m_client->hasSession(c.FrameName())) << "the engine session is released";
    const std::string ini = ReadFile(path("user/session.ini"));
    const std::string section = "[" + c.FrameName().ToUtf8() + "]";
    EXPECT_NE(ini.find(section), std::string::npos) << ini;
    EXPECT_NE(ini.find("SAVEFRAMEPOS=10`20`810`620"), std::string::npos) << ini;
    EXPECT_NE(ini.find("MLRCOLPOS=333"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LASTLOCALPATH=/tmp"), std::string::npos) << ini;
}

TEST_F(SessionControllerTest, NoServerGivesConnectErrorThenTheQuestionAndNoCloses)
{
    QX_REQUIRE_SSHD(sshd);
    // A free loopback port has nothing listening on it, so the connect fails quickly.
    const int closedPort = qxtest::Loopback::FreePort();
    ASSERT_GT(closedPort, 0);
    SessionTestView view; // answers No
    CSessionController& c = Open(Info(sshd, sshd.password(), closedPort), view);
    ASSERT_TRUE(RunUntil([&] { return view.closeRequests == 1; }));
    // First comes the connect error naming host:port, then the yes/no network question. The view's
    // No closes the window without another attempt and leaves no engine session.
    ASSERT_EQ(view.prompts.size(), 2u);
    EXPECT_EQ(view.prompts[0].text, "Connect Error [127.0.0.1:" + std::to_string(closedPort) + "].");
    EXPECT_EQ(view.prompts[1].kind, QXSessionPrompt::Kind::YesNo);
    EXPECT_EQ(view.prompts[1].text, "\"127.0.0.1:" + std::to_string(closedPort) +
                                        "\" Network error.\nCheck the network status and connection "
                                        "information.\nWould you like to try again?");
    EXPECT_EQ(view.nested, 0);
    EXPECT_FALSE(c.IsConnecting());
    EXPECT_FALSE(m_client->hasSession(c.FrameName()));
}

TEST_F(SessionControllerTest, YesToTheNetworkQuestionConnectsAgain)
{
    QX_REQUIRE_SSHD(sshd);
    const int closedPort = qxtest::Loopback::FreePort();
    SessionTestView view;
    int questions = 0;
    // Network questions get Yes twice and No the third time, and every other prompt gets Ok. That
    // gives three attempts, each with its own connect error.
    view.answerPrompt = [&](const QXSessionPrompt& p) {
        if (p.kind != QXSessionPrompt::Kind::YesNo)
            return int(QXSessionPrompt::Ok);
        return ++questions < 3 ? int(QXSessionPrompt::Yes) : int(QXSessionPrompt::No);
    };
    Open(Info(sshd, sshd.password(), closedPort), view);
    ASSERT_TRUE(RunUntil([&] { return view.closeRequests == 1; }));
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(view.countPrompts("Connect Error"), 3u) << "each attempt connected again";
    EXPECT_EQ(view.nested, 0);
}

TEST_F(SessionControllerTest, CloseDuringAListingShowsNothingAfterwards)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view;
    AcceptOnce(view);
    CSessionController& c = Open(Info(sshd, sshd.password()), view);
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); }));
    const size_t prompts = view.prompts.size();
    const size_t routes = view.routes.size();
    // Five listings are queued and the window is closed right away. Their results, arriving later,
    // must neither prompt nor route.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(m_client->reqRemoteDir(c.FrameName(), u"/usr", true, false).IsEmpty());
    c.Close(QXFrameState{});
    ASSERT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(60)));
    // The event loop keeps running for 300 ms so that any late event would have been delivered.
    RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(view.prompts.size(), prompts);
    EXPECT_EQ(view.routes.size(), routes);
    EXPECT_FALSE(m_client->hasSession(c.FrameName()));
}

TEST_F(SessionControllerTest, ChangedKeyIsRefusedWithAWarningAndNoRetry)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView first;
    AcceptOnce(first, QXSessionPrompt::AcceptAndRemember);
    CSessionController& a = Open(Info(sshd, sshd.password()), first);
    ASSERT_TRUE(RunUntil([&] { return a.IsLoggedIn(); }));
    a.Close(QXFrameState{});
    ASSERT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(30)));
    // The server comes back with a new host key, which no longer matches the key remembered in
    // qx/known_hosts.
    ASSERT_TRUE(sshd.RestartWithNewHostKey());

    SessionTestView second;
    // Every yes/no question is answered Yes, so any retry would show itself. Only the single
    // warning appears.
    second.answerPrompt = [](const QXSessionPrompt& p) {
        return p.kind == QXSessionPrompt::Kind::YesNo ? int(QXSessionPrompt::Yes) : int(QXSessionPrompt::Ok);
    };
    CSessionController& b = Open(Info(sshd, sshd.password()), second);
    ASSERT_TRUE(RunUntil([&] { return second.closeRequests == 1; }));
    ASSERT_EQ(second.prompts.size(), 1u) << "no network question, no retry";
    const auto& warning = second.prompts[0];
    EXPECT_EQ(warning.kind, QXSessionPrompt::Kind::Warning);
    // The warning names the program's own known_hosts file, the host as [host]:port, and the new
    // fingerprint.
    EXPECT_NE(warning.text.find(path("qx/known_hosts")), std::string::npos) << warning.text;
    EXPECT_NE(warning.text.find("[" + sshd.host() + "]:" + std::to_string(sshd.port())), std::string::npos)
        << warning.text;
    EXPECT_NE(warning.text.find(sshd.hostKeyFingerprint()), std::string::npos) << warning.text;
    EXPECT_FALSE(b.IsLoggedIn());
}

TEST_F(SessionControllerTest, ServerStoppedWhileLoggedInThenTheRetryConnectsAgain)
{
    QX_REQUIRE_SSHD(sshd);
    SessionTestView view;
    AcceptOnce(view, QXSessionPrompt::AcceptAndRemember);
    int questions = 0;
    auto accept = view.answerPrompt;
    // The first network question is answered Yes and any later one No. Host-key questions still go
    // through the accepting handler.
    view.answerPrompt = [&](const QXSessionPrompt& p) {
        if (p.kind == QXSessionPrompt::Kind::YesNo)
            return ++questions == 1 ? int(QXSessionPrompt::Yes) : int(QXSessionPrompt::No);
        return accept(p);
    };
    CSessionController& c = Open(Info(sshd, sshd.password()), view);
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); }));
    // Restarting the server drops the connection of the logged-in session.
    ASSERT_TRUE(sshd.Restart());

    // The next command finds the connection gone: its error, then the question, whose Yes
    // connects again and logs in with the stored password, no password dialog.
    m_client->reqRemoteDir(c.FrameName(), u"/", false, false);
    ASSERT_TRUE(RunUntil([&] { return questions == 1; })) << view.prompts.back().text;
    // The remote pane is told to start again once the new login has gone through.
    auto initpaths = [&] {
        // Counts initpath routes to the remote pane: one came from the first login and a second
        // must come after the new login.
        size_t n = 0;
        for (const auto& r : view.routes)
            n += r.target == 1 && r.type == "initpath";
        return n;
    };
    ASSERT_TRUE(RunUntil([&] { return initpaths() == 2; }));
    EXPECT_TRUE(c.IsLoggedIn());
    EXPECT_TRUE(m_client->isLoggedIn(c.FrameName()));
    EXPECT_TRUE(view.logins.empty());
    EXPECT_EQ(view.nested, 0);
}

TEST_F(SessionControllerTest, FolderDeletionHoldsTheWaitCursorUntilItsEnd)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string scratch = sshd.NewScratchDir();
    ASSERT_FALSE(scratch.empty());
    // A nested folder holding a file is created and handed to the server's user, so the deletion
    // has to go through levels and may remove them.
    fs::create_directories(scratch + "/gone/deeper");
    std::ofstream(scratch + "/gone/deeper/file.txt") << "x";
    ASSERT_TRUE(sshd.GiveToUser(scratch));
    SessionTestView view;
    AcceptOnce(view);
    CSessionController& c = Open(Info(sshd, sshd.password()), view);
    ASSERT_TRUE(RunUntil([&] { return c.IsLoggedIn(); }));
    // Routes are cleared so that the refresh awaited below can only come from this deletion.
    view.routes.clear();

    c.OnRequest(u"delfolder", QXString(scratch + "/gone"), nullptr);
    // The wait cursor is begun within OnRequest itself. Its depth returns to 0 only when the
    // deletion has ended, before the remote pane is refreshed.
    EXPECT_EQ(view.waitBegun, 1);
    EXPECT_EQ(view.waitDepth, 1);
    ASSERT_TRUE(RunUntil([&] { return view.waitDepth == 0; }));
    ASSERT_TRUE(RunUntil([&] { return view.sawRoute(1, "refresh"); }));
    EXPECT_FALSE(fs::exists(scratch + "/gone"));
    EXPECT_EQ(view.countPrompts("["), 0u) << "no error box";
}
