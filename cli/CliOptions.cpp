/*
 * Parses the program's arguments into a CliOptions. Options are read left to right until "--" or
 * the first word that does not start with '-' or is a lone "-"; that word is the host and the rest
 * is the command. -P, -l, -i and -b take their value either joined or as the next argument, and
 * --connections only as the next one. Every rejected argument ends parsing with a one-line reason,
 * and Usage is the matching help text.
 */
#include "CliOptions.h"

#include "sftp/QXSFTPSettings.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool parsePort(const std::string& text, int& port)
{
    // At most five digits, so strtol cannot overflow; leading zeros pass ("022" is 22), while "0"
    // and "65536" fail the range check.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

bool CliOptions::Parse(const std::vector<std::string>& args, CliOptions& out, std::string& error)
{
    // Reset first, so defaults apply to every field the arguments leave alone.
    out = CliOptions();
    size_t i = 0;
    // The value of an option given either as "-P 22" or as "-P22".
    auto value = [&](const std::string& arg, const char* flag, std::string& v) -> bool {
        // A flag with text after it carries its own value: "-P2222" gives "2222". Otherwise the
        // next argument is taken whatever it looks like, so "-P -l" gives the port "-l", which is
        // a bad port.
        if (arg.size() > 2) {
            v = arg.substr(2);
            return true;
        }
        if (i + 1 >= args.size()) {
            error = std::string("option ") + flag + " needs a value";
            return false;
        }
        v = args[++i];
        return true;
    };
    bool batchGiven = false;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" the next argument is the host even when it starts with '-'.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-')
            break;
        std::string v;
        if (arg == "--help" || arg == "-h") {
            out.bHelp = true;
            // Returns before the host and command checks, so "--help" needs nothing else.
            return true;
        }
        if (arg == "--accept-new-hostkey") {
            out.bAcceptNewHostKey = true;
        } else if (arg == "--json") {
            out.bJson = true;
        } else if (arg == "-q") {
            out.bQuiet = true;
        } else if (arg == "--connections") {
            if (i + 1 >= args.size()) {
                error = "option --connections needs a value";
                return false;
            }
            v = args[++i];
            if (!QXSFTPSettings::ParseConnections(v, out.nConnections)) {
                error = "bad connection count '" + v + "' (1-" + std::to_string(QXSFTPSettings::kMaxConnections) + ")";
                return false;
            }
        } else if (arg.rfind("-P", 0) == 0) {
            if (!value(arg, "-P", v))
                return false;
            if (!parsePort(v, out.nPort)) {
                error = "bad port '" + v + "' (1-65535)";
                return false;
            }
        } else if (arg.rfind("-l", 0) == 0) {
            if (!value(arg, "-l", v))
                return false;
            if (v.empty()) {
                error = "empty user name";
                return false;
            }
            out.sUser = v;
        } else if (arg.rfind("-i", 0) == 0) {
            if (!value(arg, "-i", v))
                return false;
            if (v.empty()) {
                error = "empty key file name";
                return false;
            }
            out.sKeyFile = v;
        } else if (arg.rfind("-b", 0) == 0) {
            if (!value(arg, "-b", v))
                return false;
            if (v.empty()) {
                error = "empty batch file name";
                return false;
            }
            out.sBatchFile = v;
            batchGiven = true;
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // An empty word where the host belongs is rejected like a missing one.
    if (i >= args.size() || args[i].empty()) {
        error = "no host given";
        return false;
    }
    out.sHost = args[i++];
    // Example: "-P2222 -l bob host ls -a" gives port 2222, user bob, host "host" and the command
    // {"ls", "-a"}; "-a" is not read as an option because it comes after the host.
    out.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // A batch file and a command exclude each other, and one of them is required.
    if (batchGiven && !out.command.empty()) {
        error = "give either a command or -b, not both";
        return false;
    }
    if (!batchGiven && out.command.empty()) {
        error = "no command given (or -b batchfile)";
        return false;
    }
    return true;
}

std::string CliOptions::Usage()
{
    // The exit codes listed are the values in CliExitCode.
    return "usage: qxsftp-cli [-P port] [-l user] [-i keyfile] [--accept-new-hostkey] [--json] [-q]\n"
           "                  [--connections N] [-b batchfile] host [command args...]\n"
           "\n"
           "commands:\n"
           "  ls [-a] [-R] [PATH]   list (default \".\"); -a shows dot names, -R descends;\n"
           "                        --json prints the listing document as the engine made it\n"
           "  get [-r] REMOTE LOCAL download one file; -r: the folder REMOTE into LOCAL\n"
           "  put [-r] LOCAL REMOTE upload one file; -r: the folder LOCAL into REMOTE\n"
           "                        (-r runs up to four files at once; every file that fails\n"
           "                        is named, the others still go)\n"
           "  cp REMOTE REMOTE2     copy on the server\n"
           "  mkdir [-p] PATH       make a directory (-p: with its parents)\n"
           "  rm PATH               delete one file\n"
           "  rmdir PATH            delete a directory tree\n"
           "  mv OLD NEW            rename\n"
           "  exists PATH           exit 0 when the path opens for reading, 1 when not\n"
           "\n"
           "options:\n"
           "  -P port               server port (default 22)\n"
           "  -l user               user name (default $USER)\n"
           "  -i keyfile            private key to log in with (default: ~/.ssh/id_ed25519,\n"
           "                        id_ecdsa, id_rsa, whichever exist)\n"
           "  --accept-new-hostkey  accept and remember a host key not seen before\n"
           "                        (a changed key is always refused)\n"
           "  --json                ls prints JSON\n"
           "  -q                    no progress line and no notes\n"
           "  --connections N       a transfer of 64 MiB or more goes in N parts at once over\n"
           "                        N connections (1-8; default QXSFTP_CONNECTIONS, else 2;\n"
           "                        1: one connection; uploads to OpenSSH and AsyncSSH only)\n"
           "  -b batchfile          one command per line over one connection, stopping at the\n"
           "                        first failure; \"-\" reads standard input; '#' starts a comment\n"
           "  -h, --help            this text\n"
           "\n"
           "The login tries the ssh-agent (SSH_AUTH_SOCK) and the key files first, then the\n"
           "password. The password comes from the environment variable QXSFTP_PASSWORD, or is\n"
           "asked for without echo when standard input is a terminal, as is a key's passphrase;\n"
           "never from the command line.\n"
           "Unknown host keys are asked about on a terminal and refused otherwise.\n"
           "\n"
           "exit codes:\n"
           "  0  success\n"
           "  1  a command failed (\"[code] message\" on standard error)\n"
           "  2  usage error\n"
           "  3  connection failed\n"
           "  4  authentication failed\n"
           "  5  host key refused\n";
}
