// Logins against the real servers: refused or lost, key files with and without a
// passphrase, the default keys, and an ssh-agent started by the test.
#include "SftpTestBase.h"
#include "sftp/QXSFTPAuth.h"
#include "sftp/QXSFTPKeyFile.h"
#include "tests/fixtures/AsyncSshServer.h"
#include "tests/fixtures/FixtureEnv.h"
#include "tests/fixtures/SshdServer.h"
#include "tests/fixtures/Subprocess.h"

#include <chrono>
#include <thread>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

bool isConnect(const SftpEvent& e) { return e.evt == 255 && e.cmd == 0; }
bool isLogin(const SftpEvent& e) { return e.evt == 255 && e.cmd == 1; }

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

std::string makeKey(const fs::path& path, const std::string& type, const std::string& passphrase,
                    const std::string& comment)
{
    return SshdServer::MakeUserKey(path.string(), type, passphrase, comment);
}

class SftpAuthTest : public SftpTest {
protected:
    // Connects and accepts the host key; the login is the test's.
    ::testing::AssertionResult connect(const QXString& name, const std::string& host, int port, EventRecorder& ev)
    {
        const size_t from = ev.size();
        if (!m_client->connectSession(name, QXString(host), port, &ev))
            return ::testing::AssertionFailure() << "no TCP connection";
        SftpEvent e;
        if (!ev.waitFor(isConnect, &e, std::chrono::seconds(30), from))
            return ::testing::AssertionFailure() << "no connect event";
        if (e.status == 8) {
            const size_t next = ev.size();
            if (!m_client->answerHostKey(name, QXHostKeyAnswer::AcceptOnce) ||
                !ev.waitFor(isConnect, &e, std::chrono::seconds(30), next))
                return ::testing::AssertionFailure() << "host key answer failed";
        }
        if (e.status != 0)
            return ::testing::AssertionFailure() << "connect status " << e.status;
        return ::testing::AssertionSuccess();
    }

    // One login and its event.
    SftpEvent login(const QXString& name, const std::string& user, const std::string& secret, EventRecorder& ev,
                    const std::string& keyFile = {})
    {
        const size_t mark = ev.size();
        m_client->loginSession(name, QXString(user), QXString(secret), QXString(keyFile));
        SftpEvent e;
        e.status = -1;
        EXPECT_TRUE(ev.waitFor(isLogin, &e, std::chrono::seconds(60), mark)) << "no login event";
        return e;
    }

    static std::string reason(const SftpEvent& e) { return e.parsed.get("reason", "").asString(); }
};

TEST_F(SftpAuthTest, RefusedPasswordKeepsTheConnectionAndTheQueryFollowsTheLogin)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    EXPECT_FALSE(m_client->isLoggedIn(u"r1")) << "unknown name";
    ASSERT_TRUE(connect(u"r1", sshd.host(), sshd.port(), ev));
    EXPECT_FALSE(m_client->isLoggedIn(u"r1")) << "connected, not logged in";

    SftpEvent e = login(u"r1", sshd.user(), "wrong-password", ev);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(reason(e), "refused") << e.json;
    EXPECT_NE(e.parsed.get("methods", "").asString().find("password"), std::string::npos) << e.json;
    EXPECT_EQ(e.json.back(), '\n');
    EXPECT_FALSE(m_client->isLoggedIn(u"r1"));

    e = login(u"r1", sshd.user(), sshd.password(), ev);
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(reason(e), "ok");
    EXPECT_EQ(e.parsed.get("method", "").asString(), "password");
    EXPECT_TRUE(m_client->isLoggedIn(u"r1"));
    // Logged in already: another login says so again without asking the server.
    e = login(u"r1", sshd.user(), "anything", ev);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.parsed.get("method", "").asString(), "password");

    m_client->disconnectSession(u"r1");
    EXPECT_FALSE(m_client->isLoggedIn(u"r1"));
}

TEST_F(SftpAuthTest, ConnectionLostDuringTheLoginIsNotARefusalAndReleasesTheSession)
{
    QX_REQUIRE_ASYNCSSH(server);
    // libssh2 reports a keyboard-interactive exchange that breaks off as a refusal;
    // the engine must still see the closed connection. The SFTP start is part of the login.
    struct Case {
        const char* mode;
        const char* normal;
    } cases[] = {{"drop-password", "password"}, {"drop-kbdint", "kbdint"}, {"drop-sftp", "password"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(server.AuthMode(c.mode));
        EventRecorder ev;
        ASSERT_TRUE(connect(u"d1", server.host(), server.port(), ev));
        SftpEvent e = login(u"d1", server.user(), server.password(), ev);
        EXPECT_EQ(e.status, 11) << e.json;
        EXPECT_EQ(reason(e), "disconnected") << e.json;
        EXPECT_FALSE(m_client->isLoggedIn(u"d1"));
        EXPECT_TRUE(m_client->hasSession(u"d1")) << "the name stays registered";
        // Released: a login now finds no connection, and a connect makes a new one.
        e = login(u"d1", server.user(), server.password(), ev);
        EXPECT_EQ(e.status, 2) << e.json;
        ASSERT_TRUE(server.AuthMode(c.normal));
        ASSERT_TRUE(connect(u"d1", server.host(), server.port(), ev));
        e = login(u"d1", server.user(), server.password(), ev);
        EXPECT_EQ(e.status, 0) << e.json;
        EXPECT_TRUE(m_client->isLoggedIn(u"d1"));
        m_client->disconnectSession(u"d1");
    }
    server.Reset();
}

TEST_F(SftpAuthTest, KeyFilesThatNeedAPassphraseAreToldFromTheirText)
{
    // What decides whether a passphrase is asked for, from the key files ssh-keygen makes.
    struct Case {
        const char* what;
        std::string type;
        std::string passphrase;
        std::vector<std::string> extra;
        QXSFTPKeyFile::Kind kind;
    } cases[] = {
        {"openssh ed25519", "ed25519", "", {}, QXSFTPKeyFile::Kind::Plain},
        {"openssh ed25519, passphrase", "ed25519", "pass phrase", {}, QXSFTPKeyFile::Kind::Encrypted},
        {"pem rsa, passphrase", "rsa", "pass phrase", {"-m", "PEM", "-b", "2048"}, QXSFTPKeyFile::Kind::Encrypted},
        {"pem ecdsa", "ecdsa", "", {"-m", "PEM"}, QXSFTPKeyFile::Kind::Plain},
        {"pkcs8 ecdsa, passphrase", "ecdsa", "pass phrase", {"-m", "PKCS8"}, QXSFTPKeyFile::Kind::Encrypted},
    };
    for (const auto& c : cases) {
        const fs::path key = m_dir / "k";
        ASSERT_FALSE(SshdServer::MakeUserKey(key.string(), c.type, c.passphrase, "k", c.extra).empty()) << c.what;
        EXPECT_EQ(QXSFTPKeyFile::Inspect(QXString(key.string())), c.kind) << c.what;
    }
    EXPECT_EQ(QXSFTPKeyFile::Inspect(QXString((m_dir / "none").string())), QXSFTPKeyFile::Kind::Missing);
    EXPECT_EQ(QXSFTPKeyFile::Inspect(QXString(m_dir.string())), QXSFTPKeyFile::Kind::Unreadable);
    EXPECT_EQ(QXSFTPKeyFile::InspectText("ssh-ed25519 AAAA comment\n"), QXSFTPKeyFile::Kind::Unreadable);
    EXPECT_EQ(QXSFTPKeyFile::InspectText("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"),
              QXSFTPKeyFile::Kind::Unreadable);
}

TEST_F(SftpAuthTest, NamedAndDefaultKeysLogInAndAPassphraseIsAskedOnlyForItsKey)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string plain = makeKey(m_dir / "plain", "ed25519", "", "plain-key");
    const std::string locked = makeKey(m_dir / "locked", "ed25519", "the passphrase", "locked-key");
    const std::string stranger = makeKey(m_dir / "stranger", "ed25519", "", "stranger-key");
    ASSERT_FALSE(plain.empty() || locked.empty() || stranger.empty());
    ASSERT_TRUE(sshd.AuthorizeKey(plain));
    ASSERT_TRUE(sshd.AuthorizeKey(locked));

    EventRecorder ev;
    // A named key without a passphrase: in with no password at all.
    ASSERT_TRUE(connect(u"k1", sshd.host(), sshd.port(), ev));
    SftpEvent e = login(u"k1", sshd.user(), "", ev, (m_dir / "plain").string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "publickey");
    EXPECT_EQ(e.parsed.get("keyfile", "").asString(), (m_dir / "plain").string());
    EXPECT_TRUE(m_client->isLoggedIn(u"k1"));
    m_client->disconnectSession(u"k1");

    // A key the server does not know is refused; the password still gets in after it.
    ASSERT_TRUE(connect(u"k2", sshd.host(), sshd.port(), ev));
    e = login(u"k2", sshd.user(), "", ev, (m_dir / "stranger").string());
    EXPECT_EQ(e.status, 1) << e.json;
    EXPECT_EQ(reason(e), "refused");
    e = login(u"k2", sshd.user(), sshd.password(), ev, (m_dir / "stranger").string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "password");
    m_client->disconnectSession(u"k2");

    // A key with a passphrase: asked for, a wrong answer asks again and is never sent
    // as a password, the right one gets in.
    ASSERT_TRUE(connect(u"k3", sshd.host(), sshd.port(), ev));
    const size_t passwordsBefore = countOf(sshd.logText(), "Failed password");
    e = login(u"k3", sshd.user(), "", ev, (m_dir / "locked").string());
    EXPECT_EQ(e.status, 1) << e.json;
    EXPECT_EQ(reason(e), "passphrase");
    EXPECT_EQ(e.parsed.get("keyfile", "").asString(), (m_dir / "locked").string());
    e = login(u"k3", sshd.user(), "wrong passphrase", ev, (m_dir / "locked").string());
    EXPECT_EQ(reason(e), "passphrase") << e.json;
    e = login(u"k3", sshd.user(), "the passphrase", ev, (m_dir / "locked").string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "publickey");
    EXPECT_EQ(countOf(sshd.logText(), "Failed password"), passwordsBefore) << "a passphrase reached the server";
    m_client->disconnectSession(u"k3");

    // The passphrase given as the password at first opens the key at once.
    ASSERT_TRUE(connect(u"k4", sshd.host(), sshd.port(), ev));
    e = login(u"k4", sshd.user(), "the passphrase", ev, (m_dir / "locked").string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "publickey");
    m_client->disconnectSession(u"k4");

    // An empty answer skips the key; the password then gets in.
    ASSERT_TRUE(connect(u"k5", sshd.host(), sshd.port(), ev));
    e = login(u"k5", sshd.user(), "", ev, (m_dir / "locked").string());
    EXPECT_EQ(reason(e), "passphrase") << e.json;
    e = login(u"k5", sshd.user(), "", ev, (m_dir / "locked").string());
    EXPECT_EQ(e.status, 1) << e.json;
    EXPECT_EQ(reason(e), "refused");
    e = login(u"k5", sshd.user(), sshd.password(), ev, (m_dir / "locked").string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "password");
    m_client->disconnectSession(u"k5");

    // Default keys: the ones that exist, in OpenSSH's order, without naming one.
    // (ed25519 here: libssh2 1.10 leaks a little memory with each ECDSA key, which the
    // sanitizer runs would report, and signs RSA keys with SHA-1, which OpenSSH refuses.)
    EXPECT_EQ(QXSFTPAuth::DefaultKeyFiles(u"/k"), (QXStringArray{u"/k/id_ed25519", u"/k/id_ecdsa", u"/k/id_rsa"}));
    EXPECT_TRUE(QXSFTPAuth::DefaultKeyFiles(QXString()).empty());
    const fs::path keyDir = m_dir / "dotssh";
    fs::create_directories(keyDir);
    const std::string byDefault = makeKey(keyDir / "id_ed25519", "ed25519", "", "default-key");
    ASSERT_TRUE(sshd.AuthorizeKey(byDefault));
    m_settings.keyDir = QXString(keyDir.string());
    remakeClient();
    ASSERT_TRUE(connect(u"k6", sshd.host(), sshd.port(), ev));
    e = login(u"k6", sshd.user(), "", ev);
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("keyfile", "").asString(), (keyDir / "id_ed25519").string());
    m_client->disconnectSession(u"k6");
}

TEST_F(SftpAuthTest, AgentIdentitiesComeFirst)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path key = m_dir / "agent_key";
    const std::string line = makeKey(key, "ed25519", "agent passphrase", "the-agent-key");
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(sshd.AuthorizeKey(line));

    const std::string socket = (m_dir / "agent.sock").string();
    Subprocess agent;
    std::string why;
    ASSERT_TRUE(agent.Start({"ssh-agent", "-D", "-a", socket}, {}, &why)) << why;
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(socket));
    // ssh-add reads the passphrase from the program SSH_ASKPASS names when it has no terminal.
    const fs::path askpass = m_dir / "askpass";
    writeFile(askpass, "#!/bin/sh\necho 'agent passphrase'\n");
    fs::permissions(askpass, fs::perms::owner_all);
    const ProcessResult added =
        Subprocess::Run({"setsid", "-w", "ssh-add", key.string()}, {}, 60,
                        {"SSH_AUTH_SOCK=" + socket, "SSH_ASKPASS=" + askpass.string(), "SSH_ASKPASS_REQUIRE=force",
                         "DISPLAY=none"});
    ASSERT_TRUE(added.ok()) << added.Describe();

    m_settings.agentSocket = QXString(socket);
    remakeClient();
    EventRecorder ev;
    ASSERT_TRUE(connect(u"a1", sshd.host(), sshd.port(), ev));
    // The key file is locked and no passphrase is given: only the agent can get in.
    SftpEvent e = login(u"a1", sshd.user(), "", ev, key.string());
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "publickey");
    EXPECT_EQ(e.parsed.get("identity", "").asString(), "the-agent-key");
    EXPECT_FALSE(e.parsed.isMember("keyfile")) << e.json;
    m_client->disconnectSession(u"a1");

    // An agent that is gone is passed over.
    agent.Stop(5);
    ASSERT_TRUE(connect(u"a2", sshd.host(), sshd.port(), ev));
    e = login(u"a2", sshd.user(), sshd.password(), ev);
    EXPECT_EQ(e.status, 0) << e.json;
    EXPECT_EQ(e.parsed.get("method", "").asString(), "password");
    m_client->disconnectSession(u"a2");
}

} // namespace
