#pragma once

#include <rapidjson/document.h>

#include <string>

// Plain text for a listing document: one name per line in byte order; for a recursive
// listing, sections headed "path:" as ls -R prints them, sub-directories after their
// parent.
class CliListing {
public:
    // False with a reason when the document is not a listing.
    static bool Format(const rapidjson::Value& info, bool recursive, std::string& out, std::string& error);
};
