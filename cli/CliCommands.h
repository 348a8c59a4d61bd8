#pragma once

#include "CliCommand.h"
#include "CliSession.h"

#include <cstdio>
#include <string>

// Runs commands over a logged-in session: results to standard output, errors as the
// engine's "[code] message" lines to standard error.
class CliCommands {
public:
    struct Output {
        bool bJson = false;     // ls prints the listing document
        bool bProgress = false; // a progress line for transfers
        bool bQuiet = false;
    };

    CliCommands(CliSession& session, const Output& output, std::FILE* out = stdout, std::FILE* err = stderr);

    // The exit code of the command: 0 or 1.
    int Run(const CliCommand& command);

private:
    // One line on the error output; text from the server in it is made safe for a terminal.
    void printError(const std::string& line);
    int finish(const CliSession::Outcome& outcome);
    int list(const CliCommand& command);
    int transfer(const CliCommand& command);
    int transferTree(const CliCommand& command);

    CliSession& m_session;
    const Output m_output;
    std::FILE* const m_out;
    std::FILE* const m_err;
    const bool m_bOutTerminal;
    const bool m_bErrTerminal;
};
