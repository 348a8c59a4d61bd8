#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>
#include <vector>

// Plain text for a listing document: one name per line in byte order; for a recursive
// listing, sections headed "path:" as ls -R prints them, sub-directories after their
// parent. forTerminal: control characters in names and paths are shown as "?"
// (CliSafeText), so that each line shows one name and nothing else reaches the terminal.
class CliListing {
public:
    // False with a reason when the document is not a listing.
    static bool Format(const rapidjson::Value& info, bool recursive, std::string& out, std::string& error,
                       bool forTerminal = false);
    // The plain text of a flat listing from its names alone.
    static void FormatNames(std::vector<std::string_view> names, std::string& out, bool forTerminal = false);
};
