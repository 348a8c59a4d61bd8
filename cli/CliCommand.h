#pragma once

#include <string>
#include <vector>

// One command of the client, checked for its syntax before anything touches the network.
class CliCommand {
public:
    enum class Kind { List, Get, Put, Copy, MakeDir, Remove, RemoveTree, Rename, Exists };

    Kind kind = Kind::List;
    std::string sText;              // the words as given, for messages
    std::vector<std::string> paths; // the command's paths in synopsis order
    bool bAll = false;              // ls -a
    bool bRecursive = false;        // ls -R, get -r, put -r
    bool bParents = false;          // mkdir -p

    // False with a reason when the words are not a valid command.
    static bool Parse(const std::vector<std::string>& words, CliCommand& out, std::string& error);
};
