/*
 * Pulls the item id and the top folder's entry names out of a listing event with rapidjson's
 * streaming reader. The handler keeps a stack of roles for the open containers, and a value is
 * taken only by its role and the key before it. Names inside sub-folder entries sit in containers
 * of role Other, so they are never read. Names are appended to one string along with their end
 * offsets, and Names later cuts views from it.
 */
#include "CliListingNames.h"

#include <rapidjson/reader.h>

namespace {

// The keys the reader looks for.
enum class Field { Other, Info, ItemId, Member, RootPath, Name };

Field keyOf(const char* s, rapidjson::SizeType n)
{
    const std::string_view k(s, n);
    if (k == "name")
        return Field::Name;
    if (k == "member")
        return Field::Member;
    if (k == "info")
        return Field::Info;
    if (k == "itemid")
        return Field::ItemId;
    if (k == "rootpath")
        return Field::RootPath;
    return Field::Other;
}

// Which container of the event a reader is in: only the event, its "info", the info's
// "member" array and the entries in it are read; a sub-folder's entries are passed over.
enum class Role { Event, Info, Members, Entry, Other };

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
public:
    Handler(std::string& itemId, std::string& error, std::string& names, std::vector<size_t>& ends)
        : m_itemId(itemId), m_error(error), m_names(names), m_ends(ends)
    {
    }

    bool hasItemId = false;
    bool hasRoot = false;
    bool hasMembers = false;

    bool Key(const char* s, rapidjson::SizeType n, bool)
    {
        m_key = keyOf(s, n);
        return true;
    }
    // Only the event's itemid string and an entry's first string "name" are kept; every other
    // string goes through Default, which is where a string rootpath is noticed.
    bool String(const char* s, rapidjson::SizeType n, bool)
    {
        const Role in = current();
        if (in == Role::Event && m_key == Field::ItemId) {
            m_itemId.assign(s, n);
            hasItemId = true;
        } else if (in == Role::Entry && m_key == Field::Name && !m_bNamed) {
            m_names.append(s, n);
            m_ends.push_back(m_names.size());
            m_bNamed = true;
        } else {
            Default();
        }
        return true;
    }
    // Every other value: a number, true, false, null.
    bool Default()
    {
        const Role in = current();
        if (in == Role::Info && m_key == Field::RootPath)
            hasRoot = true;
        else if (in == Role::Members)
            unnamed();
        return true;
    }
    bool StartObject() { return enter(true); }
    bool StartArray() { return enter(false); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    Role current() const { return m_roles.empty() ? Role::Other : m_roles.back(); }

    bool enter(bool object)
    {
        Role role = Role::Other;
        if (m_roles.empty()) {
            role = object ? Role::Event : Role::Other;
        } else {
            const Role in = current();
            // A rootpath whose value is an object or an array still counts as present.
            if (in == Role::Info && m_key == Field::RootPath)
                hasRoot = true;
            if (in == Role::Event && m_key == Field::Info && object) {
                role = Role::Info;
            } else if (in == Role::Info && m_key == Field::Member && !object) {
                role = Role::Members;
                hasMembers = true;
            } else if (in == Role::Members) {
                role = object ? Role::Entry : Role::Other;
                if (!object)
                    unnamed();
                m_bNamed = false;
            }
        }
        m_roles.push_back(role);
        return true;
    }
    bool leave()
    {
        // Checked on the way out, because only after the entry's last member is it known that no
        // name came.
        if (current() == Role::Entry && !m_bNamed)
            unnamed();
        m_roles.pop_back();
        return true;
    }
    void unnamed()
    {
        // Only the first problem is kept as the reason.
        if (m_error.empty())
            m_error = "a listing entry has no name";
    }

    std::string& m_itemId;
    std::string& m_error;
    std::string& m_names;
    std::vector<size_t>& m_ends;
    std::vector<Role> m_roles;
    Field m_key = Field::Other;
    bool m_bNamed = false;
};

} // namespace

bool CliListingNames::Read(const char* eventText)
{
    m_sItemId.clear();
    m_sError.clear();
    m_names.clear();
    m_ends.clear();
    Handler handler(m_sItemId, m_sError, m_names, m_ends);
    rapidjson::Reader reader;
    rapidjson::StringStream text(eventText);
    // The text is read up to its terminating NUL; parsing goes on past an unnamed entry, so the
    // names before and after it are still collected.
    if (reader.Parse(text, handler).IsError() || !handler.hasItemId || !handler.hasRoot)
        return false;
    if (!handler.hasMembers)
        m_sError = "the listing has no member array";
    return true;
}

std::vector<std::string_view> CliListingNames::Names() const
{
    std::vector<std::string_view> out;
    out.reserve(m_ends.size());
    size_t start = 0;
    for (const size_t end : m_ends) {
        // Example: names "ab" and "c" leave m_names "abc" and ends {2, 3}, giving views (0, 2) and
        // (2, 1); the views stay valid until the next Read.
        out.emplace_back(m_names.data() + start, end - start);
        start = end;
    }
    return out;
}
