#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>
#include <vector>

// Plain text for a listing document: one name per line in byte order; for a recursive
// listing, sections headed "path:" as ls -R prints them, sub-directories after their
// parent.
class CliListing {
public:
    // False with a reason when the document is not a listing.
    static bool Format(const rapidjson::Value& info, bool recursive, std::string& out, std::string& error);
    // The plain text of a flat listing from its names alone.
    static void FormatNames(std::vector<std::string_view> names, std::string& out);
};
