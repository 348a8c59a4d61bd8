/*
 * Gives each SFTP test a fresh temp folder and a client whose settings point its known_hosts files
 * into that folder, and removes both afterwards. open drives a session through connect, an
 * optional host-key answer and login by waiting on recorded events. runProgram starts helper
 * programs without a shell and returns their exit code.
 */
#include "SftpTestBase.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qxtest {

void SftpTest::SetUp()
{
    std::string tmpl = (fs::temp_directory_path() / "qxsftp_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so each test gets its own folder.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_settings.connectTimeoutMs = 5000;
    m_settings.noProgressTimeoutMs = 30000;
    m_settings.userKnownHostsFile = QXString((m_dir / "user_known_hosts").string());
    m_settings.ownKnownHostsFile = QXString((m_dir / "qx" / "known_hosts").string());
    remakeClient();
}

void SftpTest::TearDown()
{
    // The client is destroyed before the folder its known_hosts paths point into is removed. The
    // error_code keeps a failed removal from throwing during teardown.
    m_client.reset();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

void SftpTest::remakeClient()
{
    // Resetting first destroys the old client before the new one is built, so two clients never
    // exist at once.
    m_client.reset();
    m_client = std::make_unique<QXSFTPClient>(m_settings);
}

::testing::AssertionResult SftpTest::open(const QXString& name, const std::string& host, int port,
                                          const std::string& user, const std::string& password, EventRecorder& events)
{
    // Each wait starts at the event count taken before its step, so an earlier connect or login
    // result cannot satisfy it.
    const size_t from = events.size();
    if (!m_client->connectSession(name, QXString(host), port, &events))
        return ::testing::AssertionFailure() << "no TCP connection to " << host << ":" << port;
    SftpEvent e;
    auto connectResult = [](const SftpEvent& ev) { return ev.evt == 255 && ev.cmd == 0; };
    if (!events.waitFor(connectResult, &e, std::chrono::seconds(30), from))
        return ::testing::AssertionFailure() << "no connect event";
    // On status 8 the host key is answered with AcceptOnce, and a second connect result is then
    // awaited and checked.
    if (e.status == 8) {
        const size_t next = events.size();
        if (!m_client->answerHostKey(name, QXHostKeyAnswer::AcceptOnce))
            return ::testing::AssertionFailure() << "host key answer refused";
        if (!events.waitFor(connectResult, &e, std::chrono::seconds(30), next))
            return ::testing::AssertionFailure() << "no connect event after the answer";
    }
    if (e.status != 0)
        return ::testing::AssertionFailure() << "connect status " << e.status;
    const size_t beforeLogin = events.size();
    m_client->loginSession(name, QXString(user), QXString(password));
    if (!events.waitFor([](const SftpEvent& ev) { return ev.evt == 255 && ev.cmd == 1; }, &e, std::chrono::seconds(30),
                        beforeLogin))
        return ::testing::AssertionFailure() << "no login event";
    if (e.status != 0)
        return ::testing::AssertionFailure() << "login status " << e.status;
    return ::testing::AssertionSuccess();
}

std::string SftpTest::readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void SftpTest::writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

} // namespace qxtest

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qxtest {

int runProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0]. Both a failed spawn and an exit by signal give -1.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace qxtest
