/*
 * Checks one command's words against a fixed table of command syntax and fills a CliCommand. The
 * first word picks the table row, leading single-letter flags set the option booleans, and the
 * remaining words become paths whose count must fall within the row's range. Each error carries
 * the command's usage line.
 */
#include "CliCommand.h"

namespace {

// One row per command word: the flag letters it allows and the inclusive bounds on its number of
// paths.
struct Syntax {
    const char* word;
    CliCommand::Kind kind;
    const char* flags; // the single-letter flags it takes
    size_t minPaths;
    size_t maxPaths;
    const char* usage;
};

constexpr Syntax kSyntax[] = {
    {"ls", CliCommand::Kind::List, "aR", 0, 1, "ls [-a] [-R] [PATH]"},
    {"get", CliCommand::Kind::Get, "r", 2, 2, "get [-r] REMOTE LOCAL"},
    {"put", CliCommand::Kind::Put, "r", 2, 2, "put [-r] LOCAL REMOTE"},
    {"cp", CliCommand::Kind::Copy, "", 2, 2, "cp REMOTE REMOTE2"},
    {"mkdir", CliCommand::Kind::MakeDir, "p", 1, 1, "mkdir [-p] PATH"},
    {"rm", CliCommand::Kind::Remove, "", 1, 1, "rm PATH"},
    {"rmdir", CliCommand::Kind::RemoveTree, "", 1, 1, "rmdir PATH"},
    {"mv", CliCommand::Kind::Rename, "", 2, 2, "mv OLD NEW"},
    {"exists", CliCommand::Kind::Exists, "", 1, 1, "exists PATH"},
};

} // namespace

bool CliCommand::Parse(const std::vector<std::string>& words, CliCommand& out, std::string& error)
{
    out = CliCommand();
    if (words.empty()) {
        error = "empty command";
        return false;
    }
    const Syntax* syntax = nullptr;
    for (const Syntax& s : kSyntax)
        if (words[0] == s.word)
            syntax = &s;
    if (!syntax) {
        error = "unknown command '" + words[0] + "'";
        return false;
    }
    out.kind = syntax->kind;
    for (const std::string& w : words)
        out.sText += (out.sText.empty() ? "" : " ") + w;
    const std::string flags = syntax->flags;
    bool flagsDone = false;
    // Flags are accepted only before the first path or "--", so "get -r -- -x y" gives the paths
    // "-x" and "y". A command with no flag letters treats every word, even "-x", as a path, and a
    // lone "-" is always a path.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!flagsDone && w == "--") {
            flagsDone = true;
            continue;
        }
        if (!flagsDone && !flags.empty() && w.size() > 1 && w[0] == '-') {
            // Letters combine, so "ls -aR" sets both bAll and bRecursive; R and r both mean
            // recursive, but each command accepts only the letters in its own row.
            for (size_t k = 1; k < w.size(); ++k) {
                if (flags.find(w[k]) == std::string::npos) {
                    error = std::string("unknown flag -") + w[k] + " (" + syntax->usage + ")";
                    return false;
                }
                out.bAll |= w[k] == 'a';
                out.bRecursive |= w[k] == 'R' || w[k] == 'r';
                out.bParents |= w[k] == 'p';
            }
            continue;
        }
        flagsDone = true;
        if (w.empty()) {
            error = std::string("empty path (") + syntax->usage + ")";
            return false;
        }
        out.paths.push_back(w);
    }
    if (out.paths.size() < syntax->minPaths || out.paths.size() > syntax->maxPaths) {
        error = std::string("wrong number of arguments (") + syntax->usage + ")";
        return false;
    }
    // ls without a path lists the current folder.
    if (out.kind == Kind::List && out.paths.empty())
        out.paths.push_back(".");
    return true;
}
