/*
 * Builds JSON listings of local directories and creates chains of folders. OpenDir resets the
 * document and hands the walk to listInto. listInto reads a directory whole, stats every entry,
 * sorts the entries with beforeInName and appends file or folder objects, recursing into folders
 * that are not links. One Counters and one ModifyFormatter are shared by every level of the walk,
 * so the totals cover the whole tree and the local-time conversion is reused across entries.
 * MakeDirs checks the path prefix by prefix and accepts folders that already exist or appear
 * meanwhile.
 */
#include "CQXFileMng.h"

#include "CQXDirMng.h"
#include "CQXLogMng.h"
#include "QXPath.h"

#include <rapidjson/pointer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Allocator = rapidjson::Document::AllocatorType;

// Totals for the whole listing, summed across every level of recursion; bytes adds file sizes
// only, folders add nothing.
struct Counters {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;
};

// What readdir and fstatat gave for one entry, kept so the directory can be closed before the
// entries are sorted and emitted.
struct Entry {
    std::string name;
    bool folder = false;
    bool link = false; // a symbolic link: listed by what it points to, never descended
    uint64_t size = 0;
    long long mtime = 0;
    long mtimeNs = 0;
};

// A strict check: it rejects stray continuation bytes, lead bytes from F8 up, overlong forms (cp
// below min), surrogates and values above U+10FFFF; for example C0 80 decodes to 0, which is below
// 0x80, and fails.
bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        // The sequence needs the bytes at i through i + extra, so a sequence cut short at the end
        // of the string fails here.
        if (i + static_cast<size_t>(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Names that are not UTF-8 are shown with U+FFFD in place of the bad bytes, so the
// document stays valid JSON text.
std::string displayName(const std::string& name)
{
    if (isValidUtf8(name))
        return name;
    // Only names that failed the check pay for the round trip through QXString.
    return QXString::FromUtf8(name).ToUtf8();
}

// A leading dot marks a hidden name, not an extension: ".bashrc" gives "", "a.tar.gz" gives "gz",
// and "name." gives "".
std::string extensionOf(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string();
    return std::string(name.substr(dot + 1));
}

// Local time text, reusing the conversion while the second does not change.
class ModifyFormatter {
public:
    // The tm is recomputed only when the second changes, and the milliseconds come from the
    // nanoseconds (123456789 gives 123; a negative value gives 0). The output is always 18
    // characters plus the terminator, well inside the 32-byte buffer.
    void Format(long long seconds, long nanoseconds, char (&out)[32])
    {
        if (!m_bValid || seconds != m_nSeconds) {
            const std::time_t t = static_cast<std::time_t>(seconds);
            m_tm = std::tm{};
            // On failure the zeroed tm formats as year 1900, month 01, day 00, so the text keeps
            // its fixed width.
            if (!localtime_r(&t, &m_tm))
                m_tm = std::tm{};
            m_nSeconds = seconds;
            m_bValid = true;
        }
        unsigned ms = nanoseconds >= 0 ? static_cast<unsigned>(nanoseconds / 1000000) % 1000 : 0;
        // Years outside 0..9999 would not fit the fixed width; clamp them.
        long year = static_cast<long>(m_tm.tm_year) + 1900;
        year = year < 0 ? 0 : (year > 9999 ? 9999 : year);
        // The % 100 on each two-digit field and the clamped year keep every field at its width, so
        // snprintf never truncates.
        std::snprintf(out, sizeof out, "%04u%02u%02u-%02u%02u%02u%03u", static_cast<unsigned>(year),
                      static_cast<unsigned>(m_tm.tm_mon + 1) % 100, static_cast<unsigned>(m_tm.tm_mday) % 100,
                      static_cast<unsigned>(m_tm.tm_hour) % 100, static_cast<unsigned>(m_tm.tm_min) % 100,
                      static_cast<unsigned>(m_tm.tm_sec) % 100, ms);
    }

private:
    bool m_bValid = false;
    long long m_nSeconds = 0;
    std::tm m_tm{};
};

// Names by their bytes with the letters a-z taken as A-Z, then exactly. That is the order
// in which a Windows (NTFS) directory search returns a folder, and the panes show entries
// in the order they get them; readdir gives the order of the file system's hash, which a
// user would read as no order at all.
bool beforeInName(const std::string& a, const std::string& b)
{
    // Only ASCII a-z are folded; bytes from 0x80 up, as in UTF-8 names, compare unchanged.
    const auto upper = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
    };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = upper(a[i]);
        const unsigned char y = upper(b[i]);
        if (x != y)
            return x < y;
    }
    // A name that equals the other's prefix up to case comes first. Names of the same length that
    // differ only in case fall back to an exact compare, so "ABC" sorts before "abc".
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void listInto(const std::string& dir, rapidjson::Value& array, Allocator& alloc, Counters& counters,
              bool recursive, ModifyFormatter& modify)
{
    // An unopenable directory leaves the array as it was, so the caller gets an empty member list.
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    // The directory's descriptor lets fstatat resolve names relative to the open directory rather
    // than rebuilding full paths.
    const int fd = ::dirfd(d);
    std::vector<Entry> entries;
    // Read the whole directory first and close it before descending, so a deep tree
    // holds one open directory at a time.
    while (const dirent* de = ::readdir(d)) {
        const char* name = de->d_name;
        // Skips "." and "..", which would otherwise make a recursive listing loop.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        Entry e;
        e.name = name;
        struct stat st {};
        // File systems that report DT_UNKNOWN need the no-follow stat to tell whether the entry is
        // a link.
        e.link = de->d_type == DT_LNK;
        if (de->d_type == DT_UNKNOWN) {
            struct stat lst {};
            if (::fstatat(fd, name, &lst, AT_SYMLINK_NOFOLLOW) == 0)
                e.link = S_ISLNK(lst.st_mode);
        }
        // With flags 0, fstatat follows links, so a link to a folder lists as a folder with the
        // target's size and time.
        if (::fstatat(fd, name, &st, 0) != 0) {
            // A dangling link (or an entry that just vanished): list it as an empty file.
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // The mtime kept is the link's own, taken from the no-follow stat.
            st.st_size = 0;
            st.st_mode = S_IFREG;
        }
        e.folder = S_ISDIR(st.st_mode);
        // A negative st_size is clamped to 0 so the unsigned size and the byte total stay sane.
        e.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
        e.mtime = static_cast<long long>(st.st_mtim.tv_sec);
        e.mtimeNs = st.st_mtim.tv_nsec;
        entries.push_back(std::move(e));
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return beforeInName(a.name, b.name); });

    // Reserves for this level only; each nested folder fills its own members array.
    array.Reserve(static_cast<rapidjson::SizeType>(array.Size() + entries.size()), alloc);
    char modifyText[32];
    for (Entry& e : entries) {
        rapidjson::Value item(rapidjson::kObjectType);
        const std::string shown = displayName(e.name);
        if (!e.folder) {
            item.AddMember("type", "file", alloc);
            item.AddMember("name", rapidjson::Value(shown.c_str(), static_cast<rapidjson::SizeType>(shown.size()), alloc), alloc);
            const std::string ext = extensionOf(shown);
            item.AddMember("ext", rapidjson::Value(ext.c_str(), static_cast<rapidjson::SizeType>(ext.size()), alloc), alloc);
            item.AddMember("size", rapidjson::Value(static_cast<uint64_t>(e.size)), alloc);
            modify.Format(e.mtime, e.mtimeNs, modifyText);
            // This Value constructor copies the text into the allocator, so the buffer can be
            // reused for the next entry.
            item.AddMember("modify", rapidjson::Value(modifyText, alloc), alloc);
            ++counters.files;
            counters.bytes += e.size;
        } else {
            item.AddMember("type", "folder", alloc);
            item.AddMember("name", rapidjson::Value(shown.c_str(), static_cast<rapidjson::SizeType>(shown.size()), alloc), alloc);
            rapidjson::Value members(rapidjson::kArrayType);
            ++counters.folders;
            const std::string child = QXPath::Join(dir, e.name);
            // A folder reached through a link, or one whose joined path is empty, keeps an empty
            // member array but still counts in subdircnt.
            if (recursive && !e.link && !child.empty())
                listInto(child, members, alloc, counters, recursive, modify);
            item.AddMember("member", members, alloc);
        }
        array.PushBack(item, alloc);
    }
}

} // namespace

CQXFileMng& CQXFileMng::GetInstance()
{
    static CQXFileMng* instance = new CQXFileMng(); // kept to the end of the process
    return *instance;
}

// SetObject discards the previous content. An empty path skips the walk but still writes rootpath
// "" and zero counts.
void CQXFileMng::OpenDir(const QXString& path, rapidjson::Document& doc, bool recursive)
{
    CQXLogMng::GetInstance().LogDebug(u"OpenDir Start!!!!!");
    doc.SetObject();
    Allocator& alloc = doc.GetAllocator();
    Counters counters;
    ModifyFormatter modify;
    rapidjson::Value members(rapidjson::kArrayType);
    const std::string dir = path.ToUtf8();
    if (!dir.empty())
        listInto(dir, members, alloc, counters, recursive, modify);
    rapidjson::Pointer("/member").Set(doc, members, alloc);
    // rootpath holds the path exactly as given, not passed through displayName.
    rapidjson::Value root(dir.c_str(), static_cast<rapidjson::SizeType>(dir.size()), alloc);
    rapidjson::Pointer("/rootpath").Set(doc, root, alloc);
    rapidjson::Pointer("/filecnt").Set(doc, static_cast<uint64_t>(counters.files), alloc);
    rapidjson::Pointer("/subdircnt").Set(doc, static_cast<uint64_t>(counters.folders), alloc);
    rapidjson::Pointer("/dirsize").Set(doc, static_cast<uint64_t>(counters.bytes), alloc);
    CQXLogMng::GetInstance().LogDebug(u"OpenDir End!!!!!!!");
}

// The requested mode is further reduced by the process umask, as with any mkdir.
bool CQXFileMng::MakeDirs(const QXString& path)
{
    return MakeDirs(path, 0777);
}

bool CQXFileMng::MakeDirs(const QXString& path, mode_t mode)
{
    QXString trimmed(path);
    CQXDirMng::TrimPath(trimmed);
    const std::string s = trimmed.ToUtf8();
    if (s.empty())
        return false;
    // An existing path passes only if it is a folder, so a file in the way fails the chain. Stat
    // errors other than ENOENT, such as EACCES, fail as well.
    auto ensure = [mode](const std::string& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode);
        if (errno != ENOENT)
            return false;
        if (::mkdir(dir.c_str(), mode) == 0)
            return true;
        // Someone else may have made it in the meantime.
        return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // The search starts at index 1, so an absolute path does not try to ensure the empty prefix
    // before its root slash; "/a/b/c" ensures "/a" and "/a/b" here, then "/a/b/c" below.
    for (size_t pos = s.find('/', 1); pos != std::string::npos; pos = s.find('/', pos + 1)) {
        if (s[pos - 1] == '/')
            continue; // "a//b": the empty component adds nothing
        if (!ensure(s.substr(0, pos)))
            return false;
    }
    return ensure(s);
}

QXString CQXFileMng::GetExtension(const QXString& name)
{
    // A missing dot or a dot in first place gives an empty extension, matching extensionOf for the
    // listing's "ext".
    const long dot = name.ReverseFind(u'.');
    if (dot <= 0)
        return QXString();
    return name.Mid(static_cast<size_t>(dot) + 1);
}

QXString CQXFileMng::FormatModifyTime(long long seconds, long nanoseconds)
{
    // A fresh formatter per call, so nothing is cached between calls.
    ModifyFormatter f;
    char text[32];
    f.Format(seconds, nanoseconds, text);
    return QXString(text);
}
