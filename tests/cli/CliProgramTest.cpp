// The client binary as scripts run it: an argument vector, the password in the
// environment, no terminal, against the real sshd on 127.0.0.1.
#include "AsyncSshServer.h"
#include "FixtureEnv.h"
#include "Loopback.h"
#include "SshdServer.h"
#include "Subprocess.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using qxtest::FixtureEnv;
using qxtest::ProcessResult;
using qxtest::Subprocess;

namespace {

// The time limit handed to every client run in these tests.
constexpr double kRunSeconds = 120;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The same seed always gives the same bytes, so a test can compare a transfer against data it
// rebuilds; each byte is the low eight bits of one generator output.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

class CliProgramTest : public ::testing::Test {
protected:
    // Removing QXSFTP_PASSWORD from the test process means a password set where the tests are
    // started is gone before any client is launched; each run only gets the password that env()
    // gives it.
    void SetUp() override
    {
        ::unsetenv("QXSFTP_PASSWORD");
        std::string error;
        // A private home with mode 0700, made fresh for each test, holding the client's settings
        // and known hosts.
        m_home = FixtureEnv::MakeTempDir("qxcli_home_", 0700, &error);
        ASSERT_FALSE(m_home.empty()) << error;
    }

    // Error codes keep the cleanup from throwing, and it runs even after a failed ASSERT, so the
    // server's disk is cleared of what the test made.
    void TearDown() override
    {
        std::error_code ec;
        if (!m_home.empty())
            fs::remove_all(m_home, ec);
        if (!m_remoteDir.empty())
            fs::remove_all(m_remoteDir, ec);
        if (!m_extraRemote.empty())
            fs::remove_all(m_extraRemote, ec);
    }

    // A directory of this test under the test user's home, owned by that user so the
    // server may write in it.
    bool makeRemoteDir(const qxtest::SshdServer& sshd)
    {
        // The uid and gid of the server's login user are needed for chown; if that user is
        // unknown, no folder is made.
        const passwd* pw = ::getpwnam(sshd.user().c_str());
        if (!pw)
            return false;
        // The process id and the test name keep separate runs and separate tests out of each
        // other's folders; removing first clears anything an earlier run with the same name left
        // behind.
        m_remoteDir = sshd.homeDir() + "/cli_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(m_remoteDir, ec);
        // chown gives the folder to the server's user, so commands run over SSH can write inside
        // it.
        return fs::create_directory(m_remoteDir) && ::chown(m_remoteDir.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    }

    std::vector<std::string> env(const std::string& password) const
    {
        // No agent of the caller's: the keys a test gets in with are its own.
        std::vector<std::string> e = {"HOME=" + m_home, "QXSFTP_HOME=" + m_home + "/qx", "USER=nobody-here",
                                      "SSH_AUTH_SOCK="};
        // An empty password leaves QXSFTP_PASSWORD unset, which is the case where the client has
        // no password at all.
        if (!password.empty())
            e.push_back("QXSFTP_PASSWORD=" + password);
        return e;
    }

    // Runs the client with the fixture's port, user and password unless told otherwise.
    ProcessResult run(const qxtest::SshdServer& sshd, const std::vector<std::string>& args,
                      const std::string& input = {}, const std::string& password = "<fixture>")
    {
        // The port and user go in front, so the args a caller passes must begin with any remaining
        // options and then the host.
        std::vector<std::string> argv = {QX_CLI_BINARY, "-P", std::to_string(sshd.port()), "-l", sshd.user()};
        argv.insert(argv.end(), args.begin(), args.end());
        // "<fixture>" stands for the server's real password; an empty string means no password
        // variable, and any other text is sent exactly as given.
        return Subprocess::Run(argv, input, kRunSeconds, env(password == "<fixture>" ? sshd.password() : password));
    }

    // No port or user is added; the default "pw" only matters for runs that never reach a server.
    ProcessResult runRaw(const std::vector<std::string>& args, const std::string& password = "pw")
    {
        std::vector<std::string> argv = {QX_CLI_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return Subprocess::Run(argv, {}, kRunSeconds, env(password));
    }

    // Where the client keeps the host keys it has accepted; it is inside QXSFTP_HOME, so each test
    // starts with none.
    std::string ownKnownHosts() const { return m_home + "/qx/user/known_hosts"; }

    std::string m_home;
    std::string m_remoteDir;
    std::string m_extraRemote; // a second tree of a test, beside m_remoteDir
};

TEST_F(CliProgramTest, HelpPrintsSynopsisAndExitCodes)
{
    // --help succeeds with exit 0 and writes its text to standard output.
    const ProcessResult r = runRaw({"--help"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_NE(r.out.find("usage: qxsftp-cli [-P port] [-l user]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5  host key refused"), std::string::npos) << r.out;
}

// Usage errors are found before any connection: the port below has no server, so a
// connection attempt would give 3.
TEST_F(CliProgramTest, UsageErrorsExitTwoWithoutConnecting)
{
    // No server listens on this port, so a usage error the client failed to catch would show up as
    // exit 3 instead of 2.
    const std::string port = std::to_string(qxtest::Loopback::FreePort());
    const std::string batch = m_home + "/bad.batch";
    // The first line is a valid command and only the second is bad; exit 2 together with the
    // missing folder at the end shows the whole file is checked before any line runs.
    writeFile(batch, "mkdir /tmp/never-made\nfrobnicate x\n");
    const std::string quote = m_home + "/quote.batch";
    writeFile(quote, "put \"unterminated\n");
    // In order: no arguments, a host only, a bad port, an unknown option, an unknown command, too
    // few paths, an unknown ls flag, a bad batch line, an unclosed quote, a missing batch file, a
    // batch file together with a command, and a connection count of 0.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"127.0.0.1"},
        {"-P", "99999", "127.0.0.1", "ls"},
        {"--no-such-option", "127.0.0.1", "ls"},
        {"-P", port, "127.0.0.1", "dir"},
        {"-P", port, "127.0.0.1", "get", "only-one"},
        {"-P", port, "127.0.0.1", "ls", "-l"},
        {"-P", port, "-b", batch, "127.0.0.1"},
        {"-P", port, "-b", quote, "127.0.0.1"},
        {"-P", port, "-b", m_home + "/missing.batch", "127.0.0.1"},
        {"-P", port, "-b", batch, "127.0.0.1", "ls"},
        {"--connections", "0", "-P", port, "127.0.0.1", "ls"},
    };
    for (const auto& args : cases) {
        const ProcessResult r = runRaw(args);
        EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << "\n" << r.Describe();
        EXPECT_FALSE(r.err.empty()) << ::testing::PrintToString(args);
    }
    // The connection count may also come from the environment, where it is checked just as
    // strictly, and the error names the variable.
    std::vector<std::string> badCount = env("pw");
    badCount.push_back("QXSFTP_CONNECTIONS=two");
    const ProcessResult r = Subprocess::Run({QX_CLI_BINARY, "-P", port, "127.0.0.1", "ls"}, {}, kRunSeconds, badCount);
    EXPECT_EQ(r.exitCode, 2) << r.Describe();
    EXPECT_NE(r.err.find("QXSFTP_CONNECTIONS"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("/tmp/never-made"));
}

TEST_F(CliProgramTest, ConnectionRefusedExitsThree)
{
    // A free port with nothing listening on it: the client reports that it cannot connect and
    // exits with 3.
    const ProcessResult r =
        runRaw({"-P", std::to_string(qxtest::Loopback::FreePort()), "127.0.0.1", "ls", "/"});
    EXPECT_EQ(r.exitCode, 3) << r.Describe();
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

TEST_F(CliProgramTest, UnknownHostKeyIsRefusedWithoutTerminal)
{
    QX_REQUIRE_SSHD(sshd);
    // Without a terminal there is no one to confirm a new key, so it is refused with 5, and
    // nothing is printed and nothing is stored.
    const ProcessResult r = run(sshd, {"127.0.0.1", "ls", "/"});
    EXPECT_EQ(r.exitCode, 5) << r.Describe();
    // The user is shown what was refused.
    EXPECT_NE(r.err.find(sshd.hostKeyFingerprint()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--accept-new-hostkey"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(fs::exists(ownKnownHosts()));
}

TEST_F(CliProgramTest, AcceptedHostKeyIsRememberedAndAChangedOneRefused)
{
    QX_REQUIRE_SSHD(sshd);
    ProcessResult r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "exists", "/"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    const std::string stored = readFile(ownKnownHosts());
    // Trace: cutting the public line at its last blank drops the comment, leaving "type base64";
    // the part after the first blank, the base64 key, must then appear in the stored file.
    const std::string keyBlob = sshd.hostKeyPublicLine().substr(0, sshd.hostKeyPublicLine().rfind(' '));
    EXPECT_NE(stored.find(keyBlob.substr(keyBlob.find(' ') + 1)), std::string::npos) << stored;

    // Known now: no flag needed.
    r = run(sshd, {"127.0.0.1", "exists", "/"});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();

    // Another key planted for the same host and port: refused, even with the flag.
    const std::string otherKey = m_home + "/other_ed25519";
    // -N "" makes a key with no passphrase, and -q keeps ssh-keygen quiet.
    const ProcessResult gen = Subprocess::Run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", otherKey});
    ASSERT_TRUE(gen.ok()) << gen.Describe();
    std::string pub = readFile(otherKey + ".pub");
    // Keeps the type and the base64 key and drops the comment after them.
    pub = pub.substr(0, pub.find(' ', pub.find(' ') + 1)); // "ssh-ed25519 BASE64"
    // A non-standard port is written as [host]:port, which is how the client must look up this
    // server.
    writeFile(ownKnownHosts(), "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + pub + "\n");
    // Both with and without the flag the changed key is refused: the flag only lets in keys not
    // seen before, and the error shows the server's real fingerprint.
    for (const bool flag : {false, true}) {
        std::vector<std::string> args = {"127.0.0.1", "exists", "/"};
        if (flag)
            args.insert(args.begin(), "--accept-new-hostkey");
        r = run(sshd, args);
        EXPECT_EQ(r.exitCode, 5) << r.Describe();
        EXPECT_NE(r.err.find("CHANGED"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(sshd.hostKeyFingerprint()), std::string::npos) << r.err;
    }
    // The planted key is left as it was: a refusal never rewrites the file.
    EXPECT_EQ(readFile(ownKnownHosts()), "[127.0.0.1]:" + std::to_string(sshd.port()) + " " + pub + "\n");
}

TEST_F(CliProgramTest, BadCredentialsExitFour)
{
    QX_REQUIRE_SSHD(sshd);
    // A wrong password is an authentication failure, exit 4, with nothing written to standard
    // output.
    ProcessResult r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "ls", "/"}, {}, "not-the-password");
    EXPECT_EQ(r.exitCode, 4) << r.Describe();
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // No password at all and no terminal to ask on.
    r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "ls", "/"}, {}, "");
    EXPECT_EQ(r.exitCode, 4) << r.Describe();
    EXPECT_NE(r.err.find("QXSFTP_PASSWORD"), std::string::npos) << r.err;
}

TEST_F(CliProgramTest, KeysLogInWithoutAPassword)
{
    QX_REQUIRE_SSHD(sshd);
    fs::create_directories(m_home + "/.ssh");
    // MakeUserKey returns the public line, or an empty string when it fails; the key in
    // ~/.ssh/id_ed25519 is meant to be found without -i.
    const std::string byDefault = qxtest::SshdServer::MakeUserKey(m_home + "/.ssh/id_ed25519", "ed25519", "", "default");
    const std::string named = qxtest::SshdServer::MakeUserKey(m_home + "/named", "ed25519", "", "named");
    const std::string locked = qxtest::SshdServer::MakeUserKey(m_home + "/locked", "ed25519", "secret words", "locked");
    ASSERT_FALSE(byDefault.empty() || named.empty() || locked.empty());
    for (const std::string& line : {byDefault, named, locked})
        ASSERT_TRUE(sshd.AuthorizeKey(line));

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string password;
        int exitCode;
        const char* mentions;
    } cases[] = {
        {"default key", {}, "", 0, ""},
        {"named key", {"-i", m_home + "/named"}, "", 0, ""},
        // A key's passphrase may come where the password comes from.
        {"passphrase from the environment", {"-i", m_home + "/locked"}, "secret words", 0, ""},
        {"passphrase and no terminal", {"-i", m_home + "/locked"}, "", 4, "needs its passphrase"},
        {"missing key file", {"-i", m_home + "/absent"}, "", 2, "not found"},
        {"public key given", {"-i", m_home + "/named.pub"}, "", 2, "not a readable private key"},
    };
    // Exit codes: a missing key file or a public key passed as -i is a usage error (2); a key that
    // still needs its passphrase is an authentication failure (4).
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        for (const char* word : {"--accept-new-hostkey", "127.0.0.1", "exists", "/"})
            args.push_back(word);
        const ProcessResult r = run(sshd, args, {}, c.password);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << r.Describe();
        // For the rows that succeed, mentions is empty, and find of an empty string returns 0, so
        // this check always passes for them.
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST_F(CliProgramTest, ServerTakingOnlyKeysIsNotAskedForAPassword)
{
    QX_REQUIRE_ASYNCSSH(server);
    // The server now takes public keys only, and the client's home has no keys, so the password in
    // the environment must not be tried.
    ASSERT_TRUE(server.AuthMode("publickey"));
    const ProcessResult r =
        Subprocess::Run({QX_CLI_BINARY, "-P", std::to_string(server.port()), "-l", server.user(),
                         "--accept-new-hostkey", "127.0.0.1", "exists", "/"},
                        {}, kRunSeconds, env(server.password()));
    // The server is set back before the checks, so its normal mode returns even when an
    // expectation fails.
    server.Reset();
    EXPECT_EQ(r.exitCode, 4) << r.Describe();
    EXPECT_NE(r.err.find("takes only keys"), std::string::npos) << r.err;
}

// One connection runs a whole script; the files are checked on the server's disk.
TEST_F(CliProgramTest, BatchSessionMakesTransfersRenamesAndDeletes)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string R = m_remoteDir;
    // 3 × 256000 + 4321 = 772321 bytes of random data from seed 7.
    const std::string payload = randomBytes(3 * 256000 + 4321, 7); // several chunks and a bit
    writeFile(m_home + "/up.bin", payload);
    writeFile(m_home + "/empty", "");

    // Making and uploading; a name with a blank comes through quoting.
    const std::string batch1 = m_home + "/one.batch";
    // The script also covers a comment line, a blank line, a double-quoted target and a
    // single-quoted source, each holding the name with a blank.
    writeFile(batch1, "# set up the tree\n"
                      "mkdir " + R + "/d\n"
                      "mkdir -p " + R + "/d/sub/deeper\n"
                      "\n"
                      "put " + m_home + "/up.bin \"" + R + "/d/my file.bin\"\n"
                      "put " + m_home + "/empty " + R + "/d/sub/empty\n"
                      "cp '" + R + "/d/my file.bin' " + R + "/d/copy.bin\n"
                      "ls " + R + "/d\n"
                      "ls -R " + R + "/d/sub\n");
    ProcessResult r = run(sshd, {"--accept-new-hostkey", "-b", batch1, "127.0.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_TRUE(fs::is_directory(R + "/d/sub/deeper"));
    EXPECT_EQ(readFile(R + "/d/my file.bin"), payload);
    EXPECT_EQ(readFile(R + "/d/copy.bin"), payload);
    EXPECT_TRUE(fs::is_regular_file(R + "/d/sub/empty"));
    EXPECT_EQ(fs::file_size(R + "/d/sub/empty"), 0u);
    // The plain ls of d prints names only, while ls -R prints headers even for its top folder;
    // "deeper" is empty, so the output ends right after its header.
    EXPECT_EQ(r.out, "copy.bin\nmy file.bin\nsub\n" +
                         R + "/d/sub:\ndeeper\nempty\n\n" + R + "/d/sub/deeper:\n");

    // Downloading, renaming and deleting, the script on standard input.
    const std::string script = "get '" + R + "/d/my file.bin' " + m_home + "/down.bin\n"
                               "mv " + R + "/d/copy.bin " + R + "/d/renamed.bin\n"
                               "exists " + R + "/d/renamed.bin\n"
                               "rm " + R + "/d/renamed.bin\n"
                               "ls " + R + "/d\n";
    // "-b -" reads the script from standard input; no --accept-new-hostkey is needed because the
    // first run stored the key in the same home.
    r = run(sshd, {"-b", "-", "127.0.0.1"}, script);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(readFile(m_home + "/down.bin"), payload);
    EXPECT_FALSE(fs::exists(R + "/d/copy.bin"));
    EXPECT_FALSE(fs::exists(R + "/d/renamed.bin"));
    EXPECT_EQ(r.out, "my file.bin\nsub\n");

    // The whole tree at once.
    r = run(sshd, {"127.0.0.1", "rmdir", R + "/d"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_FALSE(fs::exists(R + "/d"));
    EXPECT_TRUE(fs::is_directory(R));
}

// Every entry below a folder, with its kind and, for files, its bytes.
std::map<std::string, std::string> treeOf(const std::string& root)
{
    // A map sorts by relative path, so two trees compare equal no matter the order they were
    // walked in; the "file:" prefix keeps a file whose content is "<folder>" from matching a real
    // folder.
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        tree[rel] = e.is_directory() ? "<folder>" : "file:" + readFile(e.path());
    }
    return tree;
}

TEST_F(CliProgramTest, RecursivePutAndGetReproduceATreeFourFilesAtATime)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string R = m_remoteDir;
    const std::string local = m_home + "/tree";
    // The tree covers an empty folder, a hidden folder with a dot file, a name with trailing
    // blanks, a non-ASCII name, an empty file and ten files in one folder.
    fs::create_directories(local + "/empty folder");
    fs::create_directories(local + "/a/b/c");
    fs::create_directories(local + "/.hidden dir");
    writeFile(local + "/zero", "");
    writeFile(local + "/one", "1");
    // 513007 bytes, a size that is no round number.
    writeFile(local + "/a/not a multiple", randomBytes(513000 + 7, 3));
    writeFile(local + "/a/b/trail  ", "blanks kept");
    writeFile(local + "/a/b/c/\xc3\xa9t\xc3\xa9", "utf-8");
    writeFile(local + "/.hidden dir/.dot", "dot");
    for (int i = 0; i < 10; ++i)
        writeFile(local + "/a/f" + std::to_string(i), randomBytes(4096 + static_cast<size_t>(i), 10 + i));
    const std::map<std::string, std::string> want = treeOf(local);

    // -q turns off progress output; the whole local tree must turn up under R/up exactly as it is.
    ProcessResult r = run(sshd, {"--accept-new-hostkey", "-q", "127.0.0.1", "put", "-r", local, R + "/up"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(treeOf(R + "/up"), want);

    r = run(sshd, {"-q", "127.0.0.1", "get", "-r", R + "/up", m_home + "/down"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(treeOf(m_home + "/down"), want);

    // A file the server will not read fails alone, named; the others still arrive.
    writeFile(R + "/up/a/locked", "secret");
    fs::permissions(R + "/up/a/locked", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::chown((R + "/up/a/locked").c_str(), 0, 0), 0);
    // The old download is removed first, so files left over from it cannot stand in for files that
    // did not arrive.
    fs::remove_all(m_home + "/down");
    r = run(sshd, {"-q", "127.0.0.1", "get", "-r", R + "/up", m_home + "/down"});
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    // The error line begins with the remote path of the file, then the engine's message with its
    // code.
    EXPECT_NE(r.err.find(R + "/up/a/locked: [-3] SFTP failed to open destination path!!"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_home + "/down/a/locked"));
    // want was built before the locked file existed, so the download must match it exactly while
    // leaving that one file out.
    EXPECT_EQ(treeOf(m_home + "/down"), want);

    // Not a folder: a clear error, nothing made.
    r = run(sshd, {"-q", "127.0.0.1", "put", "-r", local + "/one", R + "/single"});
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(R + "/single"));
}

TEST_F(CliProgramTest, BatchStopsAtTheFirstFailure)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string R = m_remoteDir;
    // The second line removes a file that does not exist, so the third line must never run.
    const std::string script = "mkdir " + R + "/first\n"
                               "rm " + R + "/no-such-file\n"
                               "mkdir " + R + "/never\n";
    const ProcessResult r = run(sshd, {"--accept-new-hostkey", "-b", "-", "127.0.0.1"}, script);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_TRUE(fs::is_directory(R + "/first"));
    EXPECT_FALSE(fs::exists(R + "/never"));
    EXPECT_NE(r.err.find("[-31] " + R + "/no-such-file File Delete Failed!!"), std::string::npos) << r.err;
    // The error names the script line that failed as well as the engine's code and message.
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
}

// Paths without a leading "/" are taken from the login directory, every level included:
// the first level is missing too.
TEST_F(CliProgramTest, MakeDirWithParentsTakesRelativePaths)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    // A sibling of the test folder, directly under the login directory; keeping it in
    // m_extraRemote lets TearDown remove it.
    const std::string top = fs::path(m_remoteDir).filename().string() + "_rel";
    m_extraRemote = sshd.homeDir() + "/" + top;
    // The top level must not exist yet, so -p has to create every level, the first one included.
    ASSERT_FALSE(fs::exists(m_extraRemote));
    const ProcessResult r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "mkdir", "-p", top + "/one/two"});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_TRUE(fs::is_directory(m_extraRemote + "/one/two"));
    // A level that cannot be made stops it with the engine's message.
    writeFile(m_extraRemote + "/file", "x");
    const ProcessResult blocked = run(sshd, {"127.0.0.1", "mkdir", "-p", top + "/file/sub"});
    EXPECT_EQ(blocked.exitCode, 1) << blocked.Describe();
    EXPECT_NE(blocked.err.find("Remote Dir Make Failed!!"), std::string::npos) << blocked.err;
}

TEST_F(CliProgramTest, FailingCommandsExitOneWithTheEngineMessage)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string R = m_remoteDir;
    writeFile(R + "/present", "x");
    const struct {
        std::vector<std::string> command;
        const char* message;
    } cases[] = {
        {{"get", R + "/missing", m_home + "/got"}, "] SFTP failed to open destination path!!"},
        {{"put", m_home + "/missing", R + "/x"}, "[-2] Local file is not accessible!!"},
        {{"get", R + "/present", m_home + "/no-dir/got"}, "[-2] Local file is not accessible!!"},
        {{"ls", R + "/missing"}, "] Unable to open dir with SFTP"},
        {{"cp", R + "/missing", R + "/y"}, "] SFTP failed to open source path!!"},
        {{"mkdir", R + "/present"}, "Remote Dir Make Failed!!"},
        {{"mv", R + "/missing", R + "/z"}, "File Rename Failed!!"},
        {{"rmdir", R + "/missing"}, "Delete Remote Dir Failed!"},
        {{"exists", R + "/missing"}, "not found"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--accept-new-hostkey", "127.0.0.1"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const ProcessResult r = run(sshd, args);
        EXPECT_EQ(r.exitCode, 1) << c.command[0] << "\n" << r.Describe();
        const size_t at = r.err.find(c.message);
        ASSERT_NE(at, std::string::npos) << c.command[0] << ": " << r.err;
        // exists prints its own "not found", not an engine line, so the line-start check applies
        // only to the other commands.
        if (c.command[0] != "exists") {
            // The engine's "[code] message" is a line of its own.
            const size_t lineStart = r.err.rfind('\n', at);
            const size_t first = lineStart == std::string::npos ? 0 : lineStart + 1;
            EXPECT_EQ(r.err[first], '[') << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(m_home + "/got")) << "a failed download leaves no file behind";
}

TEST_F(CliProgramTest, ListingFlagsAndJson)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string R = m_remoteDir;
    fs::create_directory(R + "/sub");
    fs::create_directory(R + "/.hidden");
    writeFile(R + "/b.txt", "12345");
    writeFile(R + "/.dotfile", "123");
    writeFile(R + "/sub/inner", "1");

    ProcessResult r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "ls", R});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    // A plain ls hides names that begin with a dot.
    EXPECT_EQ(r.out, "b.txt\nsub\n");

    r = run(sshd, {"127.0.0.1", "ls", "-a", R});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    // -a also shows the dot names and lists "." and ".." first.
    EXPECT_EQ(r.out, ".\n..\n.dotfile\n.hidden\nb.txt\nsub\n");

    r = run(sshd, {"127.0.0.1", "ls", "-R", R});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out, R + ":\nb.txt\nsub\n\n" + R + "/sub:\ninner\n");

    // A folder that cannot be read: the rest is printed, the folder named, exit 1.
    fs::create_directory(R + "/sub/locked");
    // With no permissions at all, the server's login user cannot open the folder.
    fs::permissions(R + "/sub/locked", fs::perms::none);
    r = run(sshd, {"127.0.0.1", "ls", "-R", R});
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    // The locked folder is still named under sub but gets no section; its single error line holds
    // the code, the message and the path in parentheses.
    EXPECT_EQ(r.out, R + ":\nb.txt\nsub\n\n" + R + "/sub:\ninner\nlocked\n");
    EXPECT_EQ(r.err, "[-31] Unable to open dir with SFTP (" + R + "/sub/locked)\n");
    // The folder is removed so the JSON listing below can succeed.
    fs::remove(R + "/sub/locked");

    r = run(sshd, {"--json", "127.0.0.1", "ls", "-R", R});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The only newline is the final one, so the whole document fits on one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    rapidjson::Document doc;
    doc.Parse(r.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << r.out;
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(std::string(doc["rootpath"].GetString()), R);
    EXPECT_EQ(doc["filecnt"].GetInt64(), 2);   // b.txt, sub/inner
    EXPECT_EQ(doc["subdircnt"].GetInt64(), 1); // sub
    // 6 bytes = 5 in b.txt plus 1 in sub/inner; the 3 bytes of .dotfile do not count because the
    // listing was made without -a.
    EXPECT_EQ(doc["dirsize"].GetInt64(), 6);
    // The engine's member order: the entries first, then the counters.
    EXPECT_EQ(r.out.rfind("{\"member\":[", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("],\"rootpath\":"), std::string::npos) << r.out;
}

// A folder the server sends in many replies: every name once, in byte order, also the
// names that the listing text escapes.
TEST_F(CliProgramTest, ListingOfALargeFolderPrintsEveryNameOnceSorted)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    std::vector<std::string> names = {"quote\"back\\slash", "tab\tname", "caf\xc3\xa9 \xe5\x90\x8d", "trail  ",
                                      std::string(200, 'L'), ".hidden", "Zed", "\x7f"
                                                                               "del"};
    // 3001 is prime and 7919 is not a multiple of it, so i × 7919 mod 3001 takes a different value
    // for each i from 0 to 2999: 3000 distinct names, created in scrambled order.
    for (int i = 0; i < 3000; ++i)
        names.push_back("n" + std::to_string(i * 7919 % 3001));
    for (const std::string& name : names)
        writeFile(m_remoteDir + "/" + name, "");
    fs::create_directory(m_remoteDir + "/folder");
    names.push_back("folder");
    // The expected order comes from std::sort over the same names the server holds, including the
    // folder.
    std::sort(names.begin(), names.end());

    std::string all, visible;
    for (const std::string& name : names) {
        all += name + "\n";
        // Every name is non-empty, so reading name[0] is always in range; the visible list leaves
        // out the dot names, as ls does without -a.
        if (name[0] != '.')
            visible += name + "\n";
    }
    ProcessResult r = run(sshd, {"--accept-new-hostkey", "127.0.0.1", "ls", m_remoteDir});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(r.out, visible);
    r = run(sshd, {"127.0.0.1", "ls", "-a", m_remoteDir});
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    // With -a the output starts with "." and ".." and then every name.
    EXPECT_EQ(r.out, ".\n..\n" + all);
}

// Ctrl-C in the middle of an upload cancels it through the engine: the command ends
// with the cancel outcome, the program with 1, and the file is not complete.
TEST_F(CliProgramTest, InterruptCancelsARunningTransfer)
{
    QX_REQUIRE_SSHD(sshd);
    ASSERT_TRUE(makeRemoteDir(sshd));
    const std::string local = m_home + "/big.sparse";
    // A sparse 4 GiB file: seeking to the last byte and writing one zero sets the size without
    // writing the data in between.
    constexpr uintmax_t kSize = 4ull << 30; // far longer than the test waits
    {
        std::ofstream out(local, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kSize - 1));
        out.put('\0');
    }
    const std::string remote = m_remoteDir + "/big";
    const std::string errFile = m_home + "/stderr.txt";
    Subprocess cli;
    Subprocess::Options options;
    // Standard error goes to a file so it can be read after the process exits, or when startup
    // fails.
    options.stderrFile = errFile;
    options.extraEnv = env(sshd.password());
    std::string why;
    ASSERT_TRUE(cli.Start({QX_CLI_BINARY, "-P", std::to_string(sshd.port()), "-l", sshd.user(),
                           "--accept-new-hostkey", "127.0.0.1", "put", local, remote},
                          options, &why))
        << why;
    // The upload is under way once the server's file has data; bounded at 60 s.
    bool started = false;
    // At most 6000 polls of 10 ms each, which is 60 seconds.
    for (int i = 0; i < 6000 && !started; ++i) {
        std::error_code ec;
        started = fs::exists(remote, ec) && fs::file_size(remote, ec) > 0;
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started) << FixtureEnv::ReadFile(errFile);
    // SIGINT is sent just as Ctrl-C in a terminal would send it.
    ASSERT_EQ(::kill(cli.pid(), SIGINT), 0);
    int exitCode = -1;
    ASSERT_TRUE(cli.WaitExit(60, &exitCode)) << "still running after the interrupt";
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(FixtureEnv::ReadFile(errFile).find("[-4] SFTP Canceled by user!!"), std::string::npos)
        << FixtureEnv::ReadFile(errFile);
    // The remote file is smaller than the source, so the upload did not finish.
    EXPECT_LT(fs::file_size(remote), kSize);
}

TEST_F(CliProgramTest, InterruptDuringATreeDownloadEndsCleanly)
{
    // Every reply held 50 ms: the four files at a time are all waiting on the server
    // when the interrupt comes.
    QX_REQUIRE_ASYNCSSH(server);
    // The path is relative to the server's root, which is why server.root() is put in front of it
    // on the local disk.
    const std::string top = server.NewScratchDir();
    ASSERT_FALSE(top.empty());
    // 2 folders of 30 files each: 60 files, each a different size made from its own seed.
    for (int d = 0; d < 2; ++d) {
        fs::create_directories(server.root() + top + "/d" + std::to_string(d));
        for (int f = 0; f < 30; ++f)
            writeFile(server.root() + top + "/d" + std::to_string(d) + "/f" + std::to_string(f),
                      randomBytes(3000 + static_cast<size_t>(f), static_cast<unsigned>(d * 100 + f)));
    }
    // Each reply is held back 0.05 seconds, which keeps the transfers slow enough to be
    // interrupted.
    ASSERT_TRUE(server.Delay(0.05));
    const std::string down = m_home + "/down";
    const std::string errFile = m_home + "/stderr.txt";
    Subprocess cli;
    Subprocess::Options options;
    options.stderrFile = errFile;
    options.extraEnv = env(server.password());
    std::string why;
    ASSERT_TRUE(cli.Start({QX_CLI_BINARY, "-P", std::to_string(server.port()), "-l", server.user(),
                           "--accept-new-hostkey", "-q", "127.0.0.1", "get", "-r", top, down},
                          options, &why))
        << why;
    // Under way once the first file has arrived; bounded at 60 s.
    auto arrived = [&] {
        size_t files = 0;
        std::error_code ec;
        // The download folder may not exist yet, so errors are caught through ec and the loop
        // simply stops.
        for (fs::recursive_directory_iterator it(down, ec), end; !ec && it != end; it.increment(ec))
            files += it->is_regular_file() && it->path().filename().string().rfind(".qxsftp-", 0) != 0;
        return files;
    };
    for (int i = 0; i < 6000 && arrived() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(arrived(), 0u) << FixtureEnv::ReadFile(errFile);
    ASSERT_EQ(::kill(cli.pid(), SIGINT), 0);
    int exitCode = -1;
    ASSERT_TRUE(cli.WaitExit(60, &exitCode)) << "still running after the interrupt";
    // The delay is turned off again once the client has exited.
    server.Delay(0);
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(FixtureEnv::ReadFile(errFile).find("[-4] SFTP Canceled by user!!"), std::string::npos)
        << FixtureEnv::ReadFile(errFile);
    // Whatever arrived is whole, nothing half-written is left, and not all of it came.
    size_t kept = 0;
    for (const auto& e : fs::recursive_directory_iterator(down)) {
        if (!e.is_regular_file())
            continue;
        // No unfinished ".qxsftp-" file may be left after the cancel.
        EXPECT_NE(e.path().filename().string().rfind(".qxsftp-", 0), 0u) << e.path();
        const std::string rel = fs::relative(e.path(), down).string();
        // Each file that was kept must match the server's copy byte for byte.
        EXPECT_EQ(readFile(e.path()), readFile(server.root() + top + "/" + rel)) << rel;
        ++kept;
    }
    // Fewer than all 60 files arrived, so the interrupt really ended the download early.
    EXPECT_LT(kept, 60u);
}


} // namespace
