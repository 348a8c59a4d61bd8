/*
 * Runs tests/http/http_test_server.py under /usr/bin/python3 as a child process in a fresh
 * temporary directory, with pipes on its standard input and output. Start waits for the ready line
 * and reads the ports and the CA file from it. Cleanup ends the child by closing its input, or
 * kills it when start-up failed, then reaps it and removes the directory. The constructor calls
 * Cleanup itself on failure, because a destructor does not run for an object whose constructor
 * threw.
 */
#include "HttpTestServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kReadyLimitMs = 60000;

} // namespace

HttpTestServer::HttpTestServer()
{
    try {
        Start();
    } catch (...) {
        Cleanup(true);
        throw;
    }
}

void HttpTestServer::Start()
{
    // mkdtemp replaces the X's in place, so pattern then holds the directory's path.
    char pattern[] = "/tmp/qxhttp-test.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary directory");
    m_workDir = pattern;

    int in[2];
    int out[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child its
    // own copies as stdin and stdout.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes");

    const std::string script = std::string(QX_SOURCE_DIR) + "/tests/http/http_test_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, m_workDir};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawn returns an error number rather than setting errno, hence strerror(rc).
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so read sees end of file once the child exits and the
    // child sees end of input when m_toChild is closed.
    close(in[0]);
    close(out[1]);
    // Stored before rc is checked, so Cleanup closes them after a failed spawn too.
    m_toChild = in[1];
    m_fromChild = out[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error(std::string("cannot start /usr/bin/python3: ") + std::strerror(rc));
    }

    // Read until the ready line, within the limit.
    std::string text;
    for (;;) {
        pollfd p{m_fromChild, POLLIN, 0};
        // poll gives 0 on time-out and -1 on error; both end start-up.
        const int ready = poll(&p, 1, kReadyLimitMs);
        if (ready <= 0)
            throw std::runtime_error("the test server did not report ready");
        char buffer[512];
        const ssize_t n = read(m_fromChild, buffer, sizeof buffer);
        if (n <= 0)
            throw std::runtime_error("the test server ended before it was ready");
        text.append(buffer, static_cast<size_t>(n));
        // Output past the first newline is ignored; only the first tokens are parsed.
        if (text.find('\n') != std::string::npos)
            break;
        if (text.size() > 4096)
            throw std::runtime_error("unexpected output from the test server: " + text);
    }
    std::istringstream line(text);
    std::string word;
    // Expected form: READY <http port> <https port> <wrong-name port> <CA file>. A missing or
    // non-numeric port stays 0 and is rejected by the check below.
    line >> word >> m_httpPort >> m_httpsPort >> m_wrongPort >> m_caFile;
    if (word != "READY" || !m_httpPort || !m_httpsPort || !m_wrongPort || m_caFile.empty())
        throw std::runtime_error("unexpected ready line from the test server: " + text);
}

HttpTestServer::~HttpTestServer()
{
    Cleanup(false);
}

void HttpTestServer::Cleanup(bool force)
{
    // Closing its input ends the server; it exits at once without waiting for handlers.
    // A server that never came up may be stuck anywhere, so it is killed instead.
    if (m_toChild >= 0)
        close(m_toChild);
    m_toChild = -1;
    // Waiting reaps the child; m_pid is reset so a second Cleanup does nothing more here.
    if (m_pid > 0) {
        if (force)
            kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    if (m_fromChild >= 0)
        close(m_fromChild);
    m_fromChild = -1;
    std::error_code ignored;
    // The error_code overload does not throw, which matters in the destructor; removal follows the
    // wait, so the child no longer writes there.
    if (!m_workDir.empty())
        std::filesystem::remove_all(m_workDir, ignored);
}

std::string HttpTestServer::HttpBase() const
{
    return "http://127.0.0.1:" + std::to_string(m_httpPort);
}

std::string HttpTestServer::HttpsBase() const
{
    // HTTPS addresses the name localhost rather than the loopback address, so the certificate's
    // host name is what gets checked.
    return "https://localhost:" + std::to_string(m_httpsPort);
}

std::string HttpTestServer::WrongNameBase() const
{
    return "https://localhost:" + std::to_string(m_wrongPort);
}
