#include "CliListing.h"

#include "common/QXPath.h"

#include <algorithm>
#include <vector>

namespace {

struct Entry {
    std::string name;
    const rapidjson::Value* members = nullptr; // a listed sub-directory
};

bool collect(const rapidjson::Value& dir, std::vector<Entry>& entries, std::string& error)
{
    if (!dir.IsObject() || !dir.HasMember("member") || !dir["member"].IsArray()) {
        error = "the listing has no member array";
        return false;
    }
    for (const rapidjson::Value& m : dir["member"].GetArray()) {
        if (!m.IsObject() || !m.HasMember("name") || !m["name"].IsString()) {
            error = "a listing entry has no name";
            return false;
        }
        Entry e;
        e.name.assign(m["name"].GetString(), m["name"].GetStringLength());
        if (m.HasMember("member"))
            e.members = &m;
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// Bounded by the document's own depth: every level is one nested object in it.
bool section(const rapidjson::Value& dir, const std::string& path, bool header, std::string& out,
             std::string& error)
{
    std::vector<Entry> entries;
    if (!collect(dir, entries, error))
        return false;
    if (header) {
        if (!out.empty())
            out += "\n";
        out += path + ":\n";
    }
    for (const Entry& e : entries)
        out += e.name + "\n";
    if (!header)
        return true;
    for (const Entry& e : entries) {
        if (!e.members)
            continue;
        const std::string sub = QXPath::Join(path, e.name);
        if (sub.empty()) {
            error = "the listing descends into an unsafe name: \"" + e.name + "\"";
            return false;
        }
        if (!section(*e.members, sub, true, out, error))
            return false;
    }
    return true;
}

} // namespace

bool CliListing::Format(const rapidjson::Value& info, bool recursive, std::string& out, std::string& error)
{
    out.clear();
    if (!info.IsObject()) {
        error = "the listing is not a JSON object";
        return false;
    }
    std::string root = ".";
    if (info.HasMember("rootpath") && info["rootpath"].IsString())
        root.assign(info["rootpath"].GetString(), info["rootpath"].GetStringLength());
    return section(info, root, recursive, out, error);
}
