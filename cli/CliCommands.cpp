#include "CliCommands.h"

#include "CliExitCode.h"
#include "CliListing.h"
#include "CliProgress.h"

CliCommands::CliCommands(CliSession& session, const Output& output, std::FILE* out, std::FILE* err)
    : m_session(session), m_output(output), m_out(out), m_err(err)
{
}

int CliCommands::finish(const CliSession::Outcome& outcome)
{
    for (const std::string& e : outcome.errors)
        std::fprintf(m_err, "%s\n", e.c_str());
    return outcome.ok ? CliExitCode::Success : CliExitCode::CommandFailed;
}

int CliCommands::list(const CliCommand& command)
{
    const CliSession::Outcome outcome = m_session.list(command.paths[0], command.bRecursive, command.bAll);
    // A listing that came with failures of some of its folders is still printed; the
    // failures follow on the error output and the exit code says it is not complete.
    if (outcome.info.empty())
        return finish(outcome);
    if (m_output.bJson) {
        std::fprintf(m_out, "%s\n", outcome.info.c_str());
        return finish(outcome);
    }
    std::string text, error;
    if (!CliListing::Format(outcome.info, command.bRecursive, text, error)) {
        std::fprintf(m_err, "[-1] %s\n", error.c_str());
        return CliExitCode::CommandFailed;
    }
    std::fwrite(text.data(), 1, text.size(), m_out);
    return finish(outcome);
}

int CliCommands::transfer(const CliCommand& command)
{
    const std::string& first = command.paths[0];
    const std::string& second = command.paths[1];
    CliProgress progress(command.kind == CliCommand::Kind::Put ? first : second,
                         m_output.bProgress && !m_output.bQuiet);
    auto update = [&progress](uint64_t done, uint64_t total) { progress.Update(done, total); };
    CliSession::Outcome outcome;
    switch (command.kind) {
    case CliCommand::Kind::Get: outcome = m_session.download(first, second, update); break;
    case CliCommand::Kind::Put: outcome = m_session.upload(first, second, update); break;
    default: outcome = m_session.copy(first, second, update); break;
    }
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
    case CliCommand::Kind::Exists:
        if (m_session.exists(p[0]))
            return CliExitCode::Success;
        if (!m_output.bQuiet)
            std::fprintf(m_err, "%s: not found or not readable\n", p[0].c_str());
        return CliExitCode::CommandFailed;
    }
    return CliExitCode::CommandFailed;
}
