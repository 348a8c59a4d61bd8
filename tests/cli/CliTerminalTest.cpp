// The client on a terminal: the host-key question, the password prompt without echo and
// the progress line, driven through a pseudo-terminal against the real sshd.
#include "FixtureEnv.h"
#include "SshdServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Read to copy the test process's own environment into the child, minus the variables a test
// overrides.
extern char** environ;

namespace fs = std::filesystem;
using qxtest::FixtureEnv;

namespace {

// Outcome of one terminal run; exitCode stays -1 when forkpty fails, and a run ended by a signal
// reports 128 plus the signal number, so the timeout kill shows as 137.
struct TerminalRun {
    int exitCode = -1;
    bool timedOut = false;
    std::string output; // everything the terminal showed
    size_t answered = 0; // prompts answered
};

// One prompt to wait for and the line typed after it.
using Dialogue = std::vector<std::pair<std::string, std::string>>;

// Runs the program on a new pseudo-terminal (standard input, output and error), typing
// each answer once its prompt has shown. Bounded by `seconds`.
TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                          const Dialogue& dialogue, double seconds = 60)
{
    // Built before the fork: the child only calls execve.
    std::vector<std::string> env;
    // Example: with extraEnv holding "HOME=/tmp/x", the inherited HOME is dropped here so the
    // child sees only one; a variable without '=' is compared by its whole text, since find
    // returns npos.
    for (char** e = environ; e && *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool overridden = false;
        for (const std::string& x : extraEnv)
            overridden = overridden || x.substr(0, x.find('=')) == name;
        if (!overridden)
            env.push_back(var);
    }
    // Overrides go last, and an entry with an empty value such as "SSH_AUTH_SOCK=" still replaces
    // the inherited one.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // These pointers point into args and env, which outlive the child's execve; the const_cast
    // only satisfies execve's signature.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    TerminalRun run;
    int master = -1;
    // forkpty makes the new terminal the child's controlling terminal and standard streams and
    // hands the parent the master side, through which all output is read and all answers typed.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return run;
    // Exit status 127 marks a program that could not be started; the parent sees it as an ordinary
    // exit code.
    if (pid == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // One deadline covers the whole run, so slow prompts eat into the time left for later ones.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Where in output the next prompt may start; without it a repeated prompt, such as the
    // question asked again after an unclear answer, would match text already answered.
    size_t searchFrom = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{master, POLLIN, 0};
        // Waits at most for the time left, so the loop never sleeps past the deadline.
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline check ends it
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        // On Linux a read of the master fails with EIO once the other side is closed by every
        // holder, which is how a normal end of the program shows here.
        if (n <= 0)
            break; // EIO: the program and its terminal are gone
        run.output.append(buf, static_cast<size_t>(n));
        if (run.answered < dialogue.size()) {
            // Only the next prompt in order is looked for, and at most one answer is typed per
            // read.
            const size_t at = run.output.find(dialogue[run.answered].first, searchFrom);
            if (at != std::string::npos) {
                const std::string line = dialogue[run.answered].second + "\n";
                if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    break;
                // Example: a prompt of 14 characters found at offset 120 makes the next search
                // start at 134.
                searchFrom = at + dialogue[run.answered].first.size();
                ++run.answered;
            }
        }
    }
    int status = 0;
    // Reaps the child after a normal end or the SIGKILL above, retrying when a signal interrupts
    // the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.exitCode = 128 + WTERMSIG(status);
    return run;
}

// Both are matched as substrings of the output, so only the end of each prompt has to be fixed.
constexpr const char* kQuestion = "or refuse (no)? ";
constexpr const char* kPasswordPrompt = "'s password: ";

class CliTerminalTest : public ::testing::Test {
protected:
    // Removed so a value in the outer environment is not inherited through environ and does not
    // answer the password prompt in its place.
    void SetUp() override
    {
        ::unsetenv("QXSFTP_PASSWORD");
        std::string error;
        // A private home per test, so known hosts and settings from one test never reach the next.
        m_home = FixtureEnv::MakeTempDir("qxcli_tty_", 0700, &error);
        ASSERT_FALSE(m_home.empty()) << error;
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!m_home.empty())
            fs::remove_all(m_home, ec);
    }
    std::vector<std::string> env() const
    {
        // The empty SSH_AUTH_SOCK keeps an agent from the outer environment out of the run.
        return {"HOME=" + m_home, "QXSFTP_HOME=" + m_home + "/qx", "SSH_AUTH_SOCK="};
    }
    std::vector<std::string> command(const qxtest::SshdServer& sshd, const std::vector<std::string>& words) const
    {
        std::vector<std::string> argv = {QX_CLI_BINARY, "-P", std::to_string(sshd.port()), "-l", sshd.user(),
                                         "127.0.0.1"};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }
    // Where the client stores accepted host keys under the private QXSFTP_HOME.
    std::string ownKnownHosts() const { return m_home + "/qx/user/known_hosts"; }

    std::string m_home;
};

// Four runs share one home, so the key stored by the third run is what lets the fourth skip the
// question.
TEST_F(CliTerminalTest, UnknownHostKeyIsAskedAbout)
{
    QX_REQUIRE_SSHD(sshd);
    // Refused: nothing is remembered and no password is asked for.
    TerminalRun r = runOnTerminal(command(sshd, {"exists", "/"}), env(), {{kQuestion, "no"}});
    ASSERT_FALSE(r.timedOut) << r.output;
    // Exit code 5 is what the client returns when the host key is refused.
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.output.find(sshd.hostKeyFingerprint()), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kPasswordPrompt), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(ownKnownHosts()));

    // An unclear answer asks again; accepted once, the login goes on, nothing remembered.
    r = runOnTerminal(command(sshd, {"exists", "/"}), env(),
                      {{kQuestion, "perhaps"}, {kQuestion, "once"}, {kPasswordPrompt, sshd.password()}});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Three answers: the unclear one, the accepting one and the password.
    EXPECT_EQ(r.answered, 3u) << r.output;
    EXPECT_FALSE(fs::exists(ownKnownHosts()));

    // Accepted and remembered: the next run asks nothing about the key.
    r = runOnTerminal(command(sshd, {"exists", "/"}), env(), {{kQuestion, "yes"}, {kPasswordPrompt, sshd.password()}});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Only "yes" writes the known hosts file; "once" left it absent above.
    EXPECT_TRUE(fs::exists(ownKnownHosts()));
    r = runOnTerminal(command(sshd, {"exists", "/"}), env(), {{kPasswordPrompt, sshd.password()}});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find(kQuestion), std::string::npos) << r.output;
}

TEST_F(CliTerminalTest, PasswordIsReadWithoutEchoAndAskedAgainWhenWrong)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string wrong = "typed-wrong-secret";
    const std::string dir = m_home + "/data";
    fs::create_directory(dir);
    {
        std::ofstream out(dir + "/up.bin", std::ios::binary);
        // 600000 bytes is 585.9375 KiB, which the progress line shows as 585.9 KiB.
        out << std::string(600000, 'x');
    }
    // The process id in the name keeps parallel runs from writing the same remote file; it is
    // removed before and after the upload.
    const std::string scratch = sshd.homeDir() + "/cli_tty_" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(scratch, ec);
    // --accept-new-hostkey skips the key question, so the first prompt seen is the password.
    const TerminalRun r = runOnTerminal({QX_CLI_BINARY, "-P", std::to_string(sshd.port()), "-l", sshd.user(),
                                         "--accept-new-hostkey", "127.0.0.1", "put", dir + "/up.bin", scratch},
                                        env(), {{kPasswordPrompt, wrong}, {kPasswordPrompt, sshd.password()}});
    fs::remove(scratch, ec);
    ASSERT_FALSE(r.timedOut) << r.output;
    // Exit 0 despite the wrong first password: the client asked again instead of failing.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.answered, 2u) << r.output;
    EXPECT_NE(r.output.find("permission denied"), std::string::npos) << r.output;
    // What was typed at the prompts never shows.
    EXPECT_EQ(r.output.find(wrong), std::string::npos) << r.output;
    // A terminal echoes typed input unless echo is off, so neither answer appearing in the output
    // shows both were read without echo.
    EXPECT_EQ(r.output.find(sshd.password()), std::string::npos) << r.output;
    // The progress line of the upload ends at the whole file.
    EXPECT_NE(r.output.find("585.9 KiB / 585.9 KiB  100%"), std::string::npos) << r.output;
}

TEST_F(CliTerminalTest, KeyPassphraseIsAskedInsteadOfThePassword)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string key = m_home + "/locked";
    // Creates an ed25519 key locked with a passphrase and returns the public line to authorize.
    const std::string line = qxtest::SshdServer::MakeUserKey(key, "ed25519", "open sesame", "tty-locked");
    ASSERT_FALSE(line.empty());
    ASSERT_TRUE(sshd.AuthorizeKey(line));
    // The prompt names the key file path, so the match relies on key being exactly this path.
    const std::string prompt = "Enter passphrase for key '" + key + "': ";
    std::vector<std::string> argv = command(sshd, {"exists", "/"});
    // The options go right after the binary, ahead of the port, user and host already in argv.
    argv.insert(argv.begin() + 1, {"-i", key, "--accept-new-hostkey"});
    // A wrong passphrase is asked again; no password is asked for.
    const TerminalRun r = runOnTerminal(argv, env(), {{prompt, "not it"}, {prompt, "open sesame"}});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.answered, 2u) << r.output;
    EXPECT_NE(r.output.find("wrong passphrase"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(kPasswordPrompt), std::string::npos) << r.output;
    // The correct passphrase was not echoed either.
    EXPECT_EQ(r.output.find("open sesame"), std::string::npos) << r.output;
}

TEST_F(CliTerminalTest, NamesFromTheServerSendNoControlCharactersToTheTerminal)
{
    QX_REQUIRE_SSHD(sshd);
    const std::string dir = sshd.NewScratchDir();
    ASSERT_FALSE(dir.empty());
    // Names with an escape byte, a newline and a BEL byte, written straight into the server's
    // scratch folder on this machine.
    for (const char* name : {"plain", "red\x1b[31mname", "two\nlines", "title\x1b]0;owned\x07"})
        std::ofstream(dir + "/" + name) << "x";
    std::vector<std::string> env = this->env();
    // With the password in the environment no prompt appears, so every run here has an empty
    // dialogue.
    env.push_back("QXSFTP_PASSWORD=" + sshd.password());
    const auto run = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv = command(sshd, words);
        argv.insert(argv.begin() + 1, "--accept-new-hostkey");
        return runOnTerminal(argv, env, {});
    };

    TerminalRun r = run({"ls", dir});
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Each control byte becomes '?', and lines end in "\r\n" because the terminal turns each
    // newline the program writes into a carriage return and a newline.
    for (const char* shown : {"plain\r\n", "red?[31mname\r\n", "two?lines\r\n", "title?]0;owned?\r\n"})
        EXPECT_NE(r.output.find(shown), std::string::npos) << shown << " in " << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x07'), std::string::npos) << r.output;

    // A failure names the path it failed on, made safe too.
    r = run({"rm", dir + "/gone\x1b[2J"});
    ASSERT_FALSE(r.timedOut) << r.output;
    // Removing a path that does not exist ends with exit code 1.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The error message shows the escape byte of the requested path as '?' as well.
    EXPECT_NE(r.output.find("gone?[2J"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << r.output;
}

TEST_F(CliTerminalTest, ThreeWrongPasswordsExitFour)
{
    QX_REQUIRE_SSHD(sshd);
    // Four answers are offered, but only three prompts may appear.
    const TerminalRun r = runOnTerminal({QX_CLI_BINARY, "-P", std::to_string(sshd.port()), "-l", sshd.user(),
                                         "--accept-new-hostkey", "127.0.0.1", "exists", "/"},
                                        env(),
                                        {{kPasswordPrompt, "bad-1"}, {kPasswordPrompt, "bad-2"},
                                         {kPasswordPrompt, "bad-3"}, {kPasswordPrompt, sshd.password()}});
    ASSERT_FALSE(r.timedOut) << r.output;
    // Exit code 4 after the third wrong password.
    EXPECT_EQ(r.exitCode, 4) << r.output;
    // The right password would only be typed at a fourth prompt; answered staying at 3 shows none
    // came.
    EXPECT_EQ(r.answered, 3u) << "no fourth prompt: " << r.output;
}

} // namespace
