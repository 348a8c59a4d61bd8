/*
 * Drives one run of the client from its arguments to an exit code. Options are parsed and every
 * command, whether the single one from the command line or each line of a batch file, is checked
 * before any connection is made. Then the host key is settled, the login tries the agent, key
 * files and passwords in turn, and the steps run in order until one fails or a signal arrives.
 * Each stage returns a CliExitCode, and Run goes on only while it is Success, so the first failing
 * stage decides the exit code.
 */
#include "CliApp.h"

#include "CliCommands.h"
#include "CliExitCode.h"
#include "CliLineSplitter.h"
#include "CliSignalGuard.h"
#include "CliTerminal.h"

#include "sftp/QXSFTPKeyFile.h"
#include "sftp/QXSFTPSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

constexpr const char* kProgram = "qxsftp-cli";
// Tries at the password prompt on a terminal; a password from the environment gets one.
constexpr int kPasswordTries = 3;

void note(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// The login name of the user running the program: $USER when set and non-empty, else the password
// database entry of the real user id; empty when both fail, which Run turns into a usage error.
std::string loginName()
{
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return std::string();
}

// Names the server in messages: port 22 gives just the host, any other port the bracketed form, so
// host "srv" on port 2222 reads "[srv]:2222".
std::string hostLabel(const std::string& host, int port)
{
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

} // namespace

// Prints the reason and a pointer to --help, and returns the Usage exit code so callers can return
// its result directly.
int CliApp::usageError(const std::string& why)
{
    note(why);
    std::fprintf(stderr, "Try '%s --help'.\n", kProgram);
    return CliExitCode::Usage;
}

int CliApp::loadSteps()
{
    if (m_options.sBatchFile.empty()) {
        Step step;
        std::string error;
        if (!CliCommand::Parse(m_options.command, step.command, error))
            return usageError(error);
        m_steps.push_back(step);
        return CliExitCode::Success;
    }
    std::ifstream file;
    std::istream* in = &std::cin;
    if (m_options.sBatchFile != "-") {
        file.open(m_options.sBatchFile, std::ios::binary);
        if (!file) {
            note("cannot read batch file '" + m_options.sBatchFile + "'");
            return CliExitCode::Usage;
        }
        in = &file;
    }
    // Every line is checked before the connection is made, so a mistake late in the file
    // does not leave the work half done.
    std::string line;
    // Line numbers count every line read, blank ones too, so errors and the stop message point at
    // the real line in the file.
    for (int number = 1; std::getline(*in, line); ++number) {
        std::vector<std::string> words;
        std::string error;
        if (!CliLineSplitter::Split(line, words, error))
            return usageError("batch line " + std::to_string(number) + ": " + error);
        // A line whose split gives no words makes no step.
        if (words.empty())
            continue;
        Step step;
        step.nLine = number;
        if (!CliCommand::Parse(words, step.command, error))
            return usageError("batch line " + std::to_string(number) + ": " + error);
        m_steps.push_back(step);
    }
    // getline also stops at a clean end of file; only bad() marks a read error, and that fails the
    // whole batch.
    if (in->bad()) {
        note("cannot read batch file '" + m_options.sBatchFile + "'");
        return CliExitCode::Usage;
    }
    return CliExitCode::Success;
}

// Turns the connect result into an exit code. Only an unknown key gets past the switch; there the
// answer comes from --accept-new-hostkey, from the user on a terminal, or is a refusal, and it is
// then handed back to the session.
int CliApp::settleHostKey(CliSession& session, CliSession::ConnectResult result)
{
    using R = CliSession::ConnectResult;
    const std::string where = hostLabel(m_options.sHost, m_options.nPort);
    switch (result) {
    case R::Connected: return CliExitCode::Success;
    case R::TcpFailed:
        note("cannot connect to " + where);
        return CliExitCode::ConnectFailed;
    case R::SshFailed:
        note("SSH connection to " + where + " failed");
        return CliExitCode::ConnectFailed;
    case R::HostKeyRejected:
        note("host key of " + where + " refused");
        return CliExitCode::HostKeyRefused;
    case R::HostKeyChanged: {
        const CliSession::HostKey& key = session.hostKey();
        note("WARNING: the host key of " + where + " has CHANGED.\n"
             "Someone could be intercepting the connection, or the server's key was replaced.\n"
             "The server now offers " + key.keyType + " " + key.fingerprint + ";\n"
             "the stored key is in " + (key.knownHostsFile.empty() ? "a known_hosts file" : key.knownHostsFile) +
             ". Remove it there if the change is expected.\nConnection refused.");
        return CliExitCode::HostKeyRefused;
    }
    case R::HostKeyUnknown: break;
    }
    const CliSession::HostKey& key = session.hostKey();
    // Reject stays when the user says no, gives five unclear replies, or the read fails.
    QXHostKeyAnswer answer = QXHostKeyAnswer::Reject;
    if (m_options.bAcceptNewHostKey) {
        answer = QXHostKeyAnswer::AcceptAndRemember;
        if (!m_options.bQuiet)
            note("remembering the " + key.keyType + " key of " + where + ": " + key.fingerprint);
    } else if (CliTerminal::InputIsTerminal()) {
        std::fprintf(stderr, "The authenticity of host %s cannot be established.\n%s key fingerprint is %s.\n",
                     where.c_str(), key.keyType.c_str(), key.fingerprint.c_str());
        // Bounded: a few unclear answers end in a refusal.
        for (int i = 0; i < 5; ++i) {
            std::string reply;
            // A failed read leaves the answer at Reject.
            if (!CliTerminal::ReadLine("Accept and remember it (yes), this time only (once), or refuse (no)? ",
                                       reply))
                break;
            if (reply == "yes") {
                answer = QXHostKeyAnswer::AcceptAndRemember;
                break;
            }
            if (reply == "once") {
                answer = QXHostKeyAnswer::AcceptOnce;
                break;
            }
            if (reply == "no")
                break;
        }
    } else {
        note("the " + key.keyType + " host key of " + where + " is not known (" + key.fingerprint +
             "); refused. Give --accept-new-hostkey to accept and remember it.");
    }
    const R after = session.answerHostKey(answer);
    if (after == R::Connected)
        return CliExitCode::Success;
    if (after == R::HostKeyRejected) {
        // Without a terminal and without the flag, the refusal was already explained above, so the
        // short note is not printed a second time.
        if (answer != QXHostKeyAnswer::Reject || CliTerminal::InputIsTerminal())
            note("host key of " + where + " refused");
        return CliExitCode::HostKeyRefused;
    }
    note("SSH connection to " + where + " failed");
    return CliExitCode::ConnectFailed;
}

// Logs in as m_sUser, looping until the session reports success or a fatal result, or the tries
// run out.
int CliApp::logIn(CliSession& session)
{
    using L = CliSession::LoginResult;
    const char* fromEnv = std::getenv("QXSFTP_PASSWORD");
    // The first try needs nothing typed: the agent, the key files, and the password from
    // the environment if there is one. Then the password or a key's passphrase is asked
    // for, as the refusal says.
    std::string secret = fromEnv ? fromEnv : "";
    std::string askedKey;
    int asked = 0;
    for (;;) {
        const L result = session.login(m_sUser, secret, m_options.sKeyFile, &askedKey);
        // The secret is overwritten right after each use, so the string holds no password while
        // the next prompt waits.
        std::fill(secret.begin(), secret.end(), '\0');
        switch (result) {
        case L::LoggedIn: return CliExitCode::Success;
        case L::NotConnected: note("the connection was lost before the login"); return CliExitCode::ConnectFailed;
        case L::SftpFailed: note("the server would not start SFTP"); return CliExitCode::ConnectFailed;
        case L::WrongPassword:
            // A password was refused (or, on the first try, there was none to give).
            if (asked > 0 || fromEnv)
                note("permission denied for " + m_sUser + " (wrong user name or password)");
            break;
        case L::NeedPassphrase:
            if (asked > 0)
                note("wrong passphrase for " + askedKey);
            break;
        case L::KeysRefused:
            note("permission denied for " + m_sUser + ": the server takes only keys, and none got in");
            return CliExitCode::AuthFailed;
        }
        // A password from QXSFTP_PASSWORD gets exactly one try. With no such password, the empty
        // first try fails quietly, then asked counts 1, 2 and 3 at the prompts; the result after
        // the third typed secret arrives with asked at 3 and ends here, so three typed tries in
        // all.
        if ((fromEnv && result == L::WrongPassword) || asked >= kPasswordTries)
            return CliExitCode::AuthFailed;
        // Without a terminal nothing can be typed, so the loop ends with a message saying what was
        // missing.
        if (!CliTerminal::InputIsTerminal()) {
            note(result == L::NeedPassphrase ? "the key " + askedKey + " needs its passphrase, and there is no terminal to ask on"
                                             : "no password: set QXSFTP_PASSWORD or run on a terminal");
            return CliExitCode::AuthFailed;
        }
        const std::string prompt = result == L::NeedPassphrase ? "Enter passphrase for key '" + askedKey + "': "
                                                               : m_sUser + "@" + m_options.sHost + "'s password: ";
        ++asked;
        if (!CliTerminal::ReadSecret(prompt, secret)) {
            note(result == L::NeedPassphrase ? "no passphrase given" : "no password given");
            return CliExitCode::AuthFailed;
        }
    }
}

// Runs the steps in order through one CliCommands, with progress shown only when standard error is
// a terminal. The interrupt check comes before each step, so a signal stops the batch between
// commands; the first failing command ends the run with its own exit code.
int CliApp::runSteps(CliSession& session, const std::function<bool()>& interrupted)
{
    CliCommands::Output output;
    output.bJson = m_options.bJson;
    output.bQuiet = m_options.bQuiet;
    output.bProgress = CliTerminal::ErrorIsTerminal();
    CliCommands commands(session, output);
    for (const Step& step : m_steps) {
        if (interrupted()) {
            note("interrupted");
            return CliExitCode::CommandFailed;
        }
        const int rc = commands.Run(step.command);
        // Flushing after each command keeps its standard output ahead of the messages the next
        // step writes to standard error.
        std::fflush(stdout);
        if (rc != CliExitCode::Success) {
            if (step.nLine > 0)
                note("batch stopped at line " + std::to_string(step.nLine) + ": " + step.command.sText);
            return rc;
        }
    }
    return CliExitCode::Success;
}

// Every step is checked and the key file inspected before any network work, so a usage error never
// costs a connection.
int CliApp::Run(const std::vector<std::string>& args)
{
    std::string error;
    if (!CliOptions::Parse(args, m_options, error))
        return usageError(error);
    if (m_options.bHelp) {
        std::fputs(CliOptions::Usage().c_str(), stdout);
        return CliExitCode::Success;
    }
    m_sUser = m_options.sUser.empty() ? loginName() : m_options.sUser;
    if (m_sUser.empty())
        return usageError("no user name: give -l user");
    if (const int rc = loadSteps(); rc != CliExitCode::Success)
        return rc;
    if (m_steps.empty())
        return CliExitCode::Success; // an empty batch has nothing to connect for
    if (!m_options.sKeyFile.empty()) {
        const QXSFTPKeyFile::Kind kind = QXSFTPKeyFile::Inspect(QXString(m_options.sKeyFile));
        if (kind == QXSFTPKeyFile::Kind::Missing)
            return usageError("key file " + m_options.sKeyFile + " not found");
        if (kind == QXSFTPKeyFile::Kind::Unreadable)
            return usageError("key file " + m_options.sKeyFile + " is not a readable private key");
    }

    QXSFTPSettings settings = QXSFTPSettings::Defaults();
    // The connection count comes from the defaults, then QXSFTP_CONNECTIONS, then the command-line
    // option, each later one overriding; a bad environment value is a usage error even when the
    // option is given.
    if (const char* fromEnv = std::getenv("QXSFTP_CONNECTIONS");
        fromEnv && !QXSFTPSettings::ParseConnections(fromEnv, settings.connections))
        return usageError(std::string("QXSFTP_CONNECTIONS='") + fromEnv + "' is no connection count (1-" +
                          std::to_string(QXSFTPSettings::kMaxConnections) + ")");
    if (m_options.nConnections > 0)
        settings.connections = m_options.nConnections;

    CliSignalGuard signals;
    CliSession session(settings);
    // Declared after the guard and the session, the attachment is destroyed before either of them.
    CliSignalGuard::Attachment attachment(signals, session);
    // Each stage runs only if the one before succeeded, so rc holds the first failure.
    int rc = settleHostKey(session, session.connect(m_options.sHost, m_options.nPort));
    if (rc == CliExitCode::Success)
        rc = logIn(session);
    if (rc == CliExitCode::Success)
        rc = runSteps(session, [&signals] { return signals.Interrupted(); });
    return rc;
}
