/*
 * Runs one checked command against the session and reports it: listings go to the output stream,
 * messages to the error stream, and the exit code says whether all of it worked. Most commands
 * call one session operation and pass its Outcome to finish, which prints the errors and maps ok
 * to Success or CommandFailed. Recursive get and put first build a plan of folders and files, make
 * the folders, then keep up to four file transfers running and collect each as it ends.
 */
#include "CliCommands.h"

#include "CliExitCode.h"
#include "CliListing.h"
#include "CliProgress.h"
#include "CliSafeText.h"
#include "CliTree.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

// Whether each stream is a terminal is decided once here; the answers go to the listing formatters
// and decide whether error text is made safe for display.
CliCommands::CliCommands(CliSession& session, const Output& output, std::FILE* out, std::FILE* err)
    : m_session(session), m_output(output), m_out(out), m_err(err), m_bOutTerminal(::isatty(::fileno(out)) == 1),
      m_bErrTerminal(::isatty(::fileno(err)) == 1)
{
}

void CliCommands::printError(const std::string& line)
{
    // Error text goes through CliSafeText only on a terminal; redirected output keeps the bytes
    // unchanged.
    const std::string text = m_bErrTerminal ? CliSafeText::ForTerminal(line) : line;
    std::fprintf(m_err, "%s\n", text.c_str());
}

int CliCommands::finish(const CliSession::Outcome& outcome)
{
    for (const std::string& e : outcome.errors)
        printError(e);
    return outcome.ok ? CliExitCode::Success : CliExitCode::CommandFailed;
}

int CliCommands::list(const CliCommand& command)
{
    const CliSession::Outcome outcome =
        m_session.list(command.paths[0], command.bRecursive, command.bAll, !m_output.bJson);
    // A listing that came back as plain names is printed through FormatNames; otherwise the
    // structured info is printed as JSON or as formatted text.
    if (outcome.names) {
        if (!outcome.names->error().empty()) {
            printError("[-1] " + outcome.names->error());
            return CliExitCode::CommandFailed;
        }
        std::string text;
        CliListing::FormatNames(outcome.names->Names(), text, m_bOutTerminal);
        std::fwrite(text.data(), 1, text.size(), m_out);
        return finish(outcome);
    }
    // A listing that came with failures of some of its folders is still printed; the
    // failures follow on the error output and the exit code says it is not complete.
    const rapidjson::Value* info = outcome.info();
    if (!info)
        return finish(outcome);
    if (m_output.bJson) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        info->Accept(writer);
        std::fprintf(m_out, "%s\n", buffer.GetString());
        return finish(outcome);
    }
    std::string text, error;
    if (!CliListing::Format(*info, command.bRecursive, text, error, m_bOutTerminal)) {
        printError("[-1] " + error);
        return CliExitCode::CommandFailed;
    }
    std::fwrite(text.data(), 1, text.size(), m_out);
    return finish(outcome);
}

// Handles get -r and put -r. The plan holds paths relative to the source; CliTree::Join puts them
// under the source for reading and under the target for writing.
int CliCommands::transferTree(const CliCommand& command)
{
    const bool put = command.kind == CliCommand::Kind::Put;
    const std::string& from = command.paths[0];
    const std::string& to = command.paths[1];
    CliTree::Plan plan;
    std::string error;
    bool ok = true;
    if (put) {
        if (!CliTree::FromLocal(from, plan, error)) {
            printError("[-2] " + error);
            return CliExitCode::CommandFailed;
        }
    } else {
        // The remote tree is read recursively with hidden entries included, so the whole tree is
        // copied.
        const CliSession::Outcome listing = m_session.list(from, true, true);
        // Folders that could not be read are named; the rest is still copied.
        ok = finish(listing) == CliExitCode::Success;
        if (!listing.info())
            return CliExitCode::CommandFailed;
        if (!CliTree::FromListing(*listing.info(), plan, error)) {
            printError("[-1] " + error);
            return CliExitCode::CommandFailed;
        }
    }
    for (const std::string& rel : plan.skipped)
        if (!m_output.bQuiet)
            printError(CliTree::Join(from, rel) + ": skipped, not a regular file or folder");
    // Folders are made before any file starts, so each file's parent is already there; a folder
    // that already exists counts as made.
    for (const std::string& rel : plan.folders) {
        const std::string target = CliTree::Join(to, rel);
        if (put) {
            // exists is asked again after a failed makeDir, so a folder that came into being
            // meanwhile is not reported as a failure.
            if (!m_session.exists(target) && !m_session.makeDir(target).ok && !m_session.exists(target)) {
                printError(target + ": [-1] the folder could not be made");
                ok = false;
            }
        } else {
            std::error_code ec;
            if (!std::filesystem::create_directory(target, ec) && !std::filesystem::is_directory(target)) {
                printError(target + ": [-2] " + (ec ? ec.message() : std::string("the folder could not be made")));
                ok = false;
            }
        }
    }
    // Up to four files at once, one a worker, so that their round trips overlap; each
    // failure is named with its file as it ends.
    constexpr size_t kAtOnce = 4;
    std::vector<std::string> running;
    std::map<std::string, std::string> source; // item id -> the file it copies
    // Waits for whichever running transfer ends first, removes it from the running set and prints
    // its errors under its source file's name.
    auto settle = [&] {
        const std::string id = m_session.waitAny(running);
        running.erase(std::find(running.begin(), running.end(), id));
        const CliSession::Outcome outcome = m_session.take(id);
        for (const std::string& e : outcome.errors)
            printError(source[id] + ": " + e);
        ok &= outcome.ok;
        source.erase(id);
    };
    for (const std::string& rel : plan.files) {
        // After a cancel no new transfer starts, but the ones already running are still waited for
        // below.
        if (m_session.cancelled())
            break;
        if (running.size() == kAtOnce)
            settle();
        const std::string src = CliTree::Join(from, rel);
        const std::string dst = CliTree::Join(to, rel);
        CliSession::Outcome refused;
        const std::string id = put ? m_session.startUpload(src, dst, refused) : m_session.startDownload(src, dst, refused);
        // An empty id means the transfer did not start; its reasons are in refused.
        if (id.empty()) {
            for (const std::string& e : refused.errors)
                printError(src + ": " + e);
            ok = false;
            continue;
        }
        running.push_back(id);
        source[id] = src;
    }
    while (!running.empty())
        settle();
    if (m_session.cancelled()) {
        std::fprintf(m_err, "[-4] SFTP Canceled by user!!\n");
        ok = false;
    }
    return ok ? CliExitCode::Success : CliExitCode::CommandFailed;
}

int CliCommands::transfer(const CliCommand& command)
{
    if (command.bRecursive)
        return transferTree(command);
    const std::string& first = command.paths[0];
    const std::string& second = command.paths[1];
    // The progress line is named after the first path for put and the second for get and cp; it is
    // drawn only when progress is on and quiet is off.
    CliProgress progress(command.kind == CliCommand::Kind::Put ? first : second,
                         m_output.bProgress && !m_output.bQuiet);
    auto update = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
    CliSession::Outcome outcome;
    switch (command.kind) {
    case CliCommand::Kind::Get: outcome = m_session.download(first, second, update); break;
    case CliCommand::Kind::Put: outcome = m_session.upload(first, second, update); break;
    default: outcome = m_session.copy(first, second, update); break;
    }
    // The progress line is closed before finish prints any errors.
    progress.Finish();
    return finish(outcome);
}

int CliCommands::Run(const CliCommand& command)
{
    const std::vector<std::string>& p = command.paths;
    switch (command.kind) {
    case CliCommand::Kind::List: return list(command);
    case CliCommand::Kind::Get:
    case CliCommand::Kind::Put:
    case CliCommand::Kind::Copy: return transfer(command);
    case CliCommand::Kind::MakeDir:
        return finish(command.bParents ? m_session.makeDirs(p[0]) : m_session.makeDir(p[0]));
    case CliCommand::Kind::Remove: return finish(m_session.removeFile(p[0]));
    case CliCommand::Kind::RemoveTree: return finish(m_session.removeTree(p[0]));
    case CliCommand::Kind::Rename: return finish(m_session.rename(p[0], p[1]));
    // exists answers through the exit code alone; a miss is reported only when not quiet.
    case CliCommand::Kind::Exists:
        if (m_session.exists(p[0]))
            return CliExitCode::Success;
        if (!m_output.bQuiet)
            std::fprintf(m_err, "%s: not found or not readable\n", p[0].c_str());
        return CliExitCode::CommandFailed;
    }
    // Reached only for a kind outside the enum's named values.
    return CliExitCode::CommandFailed;
}
