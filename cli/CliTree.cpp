/*
 * Turns either a local folder, walked with std::filesystem, or the engine's recursive listing
 * document into one Plan of relative paths, with "" standing for the top and every folder listed
 * after its parent. FromLocal walks with an explicit stack; FromListing hands the nested "member"
 * arrays to walk, which recurses. Both reset the plan first and use Join to build the paths.
 */
#include "CliTree.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string CliTree::Join(const std::string& top, const std::string& rel)
{
    if (rel.empty())
        return top;
    // Join("a", "b") gives "a/b", Join("a/", "b") gives "a/b", and Join("", "b") gives "b", so
    // children of the top stay bare relative names.
    if (top.empty() || top.back() == '/')
        return top + rel;
    return top + "/" + rel;
}

bool CliTree::FromLocal(const std::string& root, Plan& plan, std::string& error)
{
    plan = Plan();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = root + ": not a folder";
        return false;
    }
    plan.folders.push_back(std::string());
    // Depth first, so every folder comes after its parent.
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        const std::string rel = pending.back();
        pending.pop_back();
        fs::directory_iterator it(Join(root, rel), ec);
        if (ec) {
            error = Join(root, rel) + ": " + ec.message();
            return false;
        }
        std::vector<std::string> subfolders;
        for (const fs::directory_entry& entry : it) {
            const std::string child = Join(rel, entry.path().filename().string());
            std::error_code kindError;
            // Kind errors are ignored: an entry whose kind cannot be read answers false to every
            // test and lands in skipped.
            const bool link = entry.is_symlink(kindError);
            if (!link && entry.is_directory(kindError)) {
                plan.folders.push_back(child);
                subfolders.push_back(child);
            } else if (entry.is_regular_file(kindError)) {
                plan.files.push_back(child);
            } else {
                plan.skipped.push_back(child);
            }
        }
        // Pushed in reverse so the first subfolder found is popped next, e.g. subfolders x, y are
        // pushed as y, x and x is walked first.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    return true;
}

namespace {

bool walk(const rapidjson::Value& members, const std::string& rel, CliTree::Plan& plan, int depth)
{
    // A nesting deeper than 256 levels, or any malformed entry, fails the whole listing instead of
    // cutting it short.
    if (!members.IsArray() || depth > 256)
        return false;
    for (const rapidjson::Value& entry : members.GetArray()) {
        if (!entry.IsObject() || !entry.HasMember("name") || !entry["name"].IsString())
            return false;
        const std::string name(entry["name"].GetString(), entry["name"].GetStringLength());
        // The engine never lists unsafe names; checked again, as the names become paths here.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            continue;
        const std::string child = CliTree::Join(rel, name);
        // Type 1 is a folder and 0 a file; a missing or non-integer type counts as 2 and is
        // skipped.
        const int type = entry.HasMember("type") && entry["type"].IsInt() ? entry["type"].GetInt() : 2;
        if (type == 1) {
            plan.folders.push_back(child);
            // A folder without a "member" array is still recorded, with no children.
            if (entry.HasMember("member") && !walk(entry["member"], child, plan, depth + 1))
                return false;
        } else if (type == 0) {
            plan.files.push_back(child);
        } else {
            plan.skipped.push_back(child);
        }
    }
    return true;
}

} // namespace

bool CliTree::FromListing(const rapidjson::Value& info, Plan& plan, std::string& error)
{
    plan = Plan();
    if (!info.IsObject() || !info.HasMember("member")) {
        error = "the listing is not a listing document";
        return false;
    }
    plan.folders.push_back(std::string());
    if (!walk(info["member"], std::string(), plan, 0)) {
        error = "the listing is not a listing document";
        return false;
    }
    return true;
}
