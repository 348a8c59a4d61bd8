#pragma once

#include <string>
#include <vector>

// The command line: options, the host, and the command with its arguments (or a batch
// file). Options are taken only before the host, so a command's own flags ("ls -a")
// are never mistaken for the program's.
class CliOptions {
public:
    int nPort = 22;
    std::string sUser;          // empty: the login name of the caller
    std::string sKeyFile;       // -i: the private key to log in with; empty: the default keys
    bool bAcceptNewHostKey = false;
    int nConnections = 0;       // --connections: 0 = the engine's (QXSFTP_CONNECTIONS, else 2)
    bool bJson = false;
    bool bQuiet = false;
    bool bHelp = false;
    std::string sBatchFile;     // "-" reads standard input
    std::string sHost;
    std::vector<std::string> command; // the command word and its arguments

    // False with a one-line reason for a usage error. --help among the options parses as
    // success with bHelp set, whatever follows.
    static bool Parse(const std::vector<std::string>& args, CliOptions& out, std::string& error);
    static std::string Usage();
};
