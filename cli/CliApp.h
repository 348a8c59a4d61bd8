#pragma once

#include "CliCommand.h"
#include "CliOptions.h"
#include "CliSession.h"

#include <functional>
#include <string>
#include <vector>

// The program: reads the command line (and batch file), connects, settles the host key,
// logs in and runs the commands; the result is the exit code (CliExitCode).
class CliApp {
public:
    int Run(const std::vector<std::string>& args);

private:
    struct Step {
        CliCommand command;
        int nLine = 0; // in the batch file; 0 for the command line
    };

    int usageError(const std::string& why);
    int loadSteps();
    int settleHostKey(CliSession& session, CliSession::ConnectResult result);
    int logIn(CliSession& session);
    int runSteps(CliSession& session, const std::function<bool()>& interrupted);

    CliOptions m_options;
    std::vector<Step> m_steps;
    std::string m_sUser;
};
