#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

// What a recursive get or put copies: the folders to make (parents first) and the files,
// as paths relative to the tree's top ("" is the top itself), and what is left out.
class CliTree {
public:
    struct Plan {
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::vector<std::string> skipped; // neither a regular file nor a folder
    };

    // A local folder: entries as they are, files through links too; links to folders are
    // not followed (no loops). False with a reason when root is no readable folder.
    static bool FromLocal(const std::string& root, Plan& plan, std::string& error);
    // A recursive listing document of the engine (with dot names): regular files and
    // folders; "." and ".." are left out.
    static bool FromListing(const rapidjson::Value& info, Plan& plan, std::string& error);
    // top joined with a relative path, one "/" between.
    static std::string Join(const std::string& top, const std::string& rel);
};
