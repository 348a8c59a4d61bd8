/*
 * Keeps an INI file in memory as a list of parsed lines, each with its original text, so that Save
 * writes untouched lines back as they were and only set or added entries get new text. Load
 * decodes UTF-16 to UTF-8, remembers a UTF-8 byte order mark and whether the first line ends in CR
 * LF, and gives each line to Parse. Section and key names match without regard to ASCII case. A
 * section may appear in several blocks, which Blocks finds and the getters and setters walk in
 * order. The static path functions load, change and save in one call.
 */
#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/Utf16.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// '\n' is absent because Load has already split the text on it.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ASCII only: the bytes of multi-byte UTF-8 characters are unchanged, so "Ä" and "ä" stay
// different names.
char fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string foldName(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = fold(c);
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool hasBreakOrZero(std::string_view s)
{
    // The length 3 is needed so that the zero byte is part of the set; a plain literal would end
    // before it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// UTF-16 bytes (after the byte order mark) to UTF-8.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    // An odd trailing byte is dropped by the division.
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
        const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Little-endian bytes "41 00" give the unit 0x0041.
        units[i] = bigEndian ? static_cast<char16_t>((b0 << 8) | b1) : static_cast<char16_t>((b1 << 8) | b0);
    }
    return Utf16::ToUtf8(units);
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult readFile(const std::string& path, std::string& data)
{
    data.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    // Directories, pipes and files larger than kMaxFileBytes are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > IniFile::kMaxFileBytes) {
        ::close(fd);
        return ReadResult::Failed;
    }
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    // The file may change size under us; read until end of file, within the limit.
    for (;;) {
        if (done == data.size()) {
            // At the limit, a one-byte probe decides: end of file gives Ok, while any other
            // result, an error included, fails.
            if (data.size() >= IniFile::kMaxFileBytes) {
                char probe;
                const ssize_t more = ::read(fd, &probe, 1);
                ::close(fd);
                if (more != 0)
                    return ReadResult::Failed;
                return ReadResult::Ok;
            }
            // Grows by 4096 bytes at a time, never past the limit.
            data.resize(std::min<size_t>(IniFile::kMaxFileBytes, data.size() + 4096));
        }
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Shrinks the buffer to the bytes actually read when the file became shorter.
    data.resize(done);
    ::close(fd);
    return ReadResult::Ok;
}

} // namespace

// Counts lead bytes; the leads F0 to F4 start four-byte characters that need a surrogate pair. For
// "aé😀" that is 1 + 1 + 2 = 4 units.
size_t IniFile::Utf16Length(std::string_view utf8)
{
    size_t units = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        units += (c >= 0xF0 && c <= 0xF4) ? 2 : 1;
    }
    return units;
}

bool IniFile::IsValidSectionName(std::string_view name)
{
    // Blanks at either end are refused because Parse trims header names, so a padded name would
    // never match when read back.
    return !name.empty() && trim(name).size() == name.size() && !hasBreakOrZero(name) &&
           name.find(']') == std::string_view::npos;
}

bool IniFile::IsValidKey(std::string_view key)
{
    // A key starting with '[', ';' or '#' would be read back as a header or a comment, and an '='
    // would split it.
    return !key.empty() && trim(key).size() == key.size() && !hasBreakOrZero(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';' && key.front() != '#';
}

bool IniFile::IsValidValue(std::string_view value)
{
    return !hasBreakOrZero(value);
}

IniFile::Line IniFile::Parse(std::string text)
{
    Line line;
    line.text = std::move(text);
    const std::string_view t = trim(line.text);
    if (t.empty()) {
        line.kind = Kind::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
        line.kind = Kind::Comment;
    } else if (t.find('\0') != std::string_view::npos || t.find('\r') != std::string_view::npos) {
        line.kind = Kind::Other; // kept as it stands, never interpreted
    } else if (t.front() == '[') {
        // A header without "]" still opens the section named by the rest of the line:
        // the lines under it were meant for that section.
        std::string_view name = t.substr(1);
        const size_t close = name.find(']');
        if (close != std::string_view::npos)
            name = name.substr(0, close);
        line.kind = Kind::Header;
        // "[ a ] x" opens the section "a".
        line.name = std::string(trim(name));
    } else {
        const size_t eq = t.find('=');
        // Without '=', the whole line is the key, hasEquals stays false and the value stays empty;
        // a line whose key is invalid, such as "=x", is not made an Entry.
        const std::string_view key = trim(t.substr(0, eq));
        if (IsValidKey(key)) {
            line.kind = Kind::Entry;
            line.name = std::string(key);
            line.hasEquals = eq != std::string_view::npos;
            if (line.hasEquals)
                line.value = std::string(trim(t.substr(eq + 1)));
        }
    }
    return line;
}

IniFile::LoadResult IniFile::Load(const std::string& path)
{
    m_path = path;
    m_lines.clear();
    // State is reset first, so an Unreadable result leaves m_bWritable false and Save refuses to
    // overwrite a file it could not read; a missing file may be created.
    m_bCrLf = false;
    m_bBom = false;
    m_bWritable = false;
    std::string data;
    switch (readFile(path, data)) {
    case ReadResult::Missing:
        m_bWritable = true;
        return LoadResult::Missing;
    case ReadResult::Failed:
        return LoadResult::Unreadable;
    case ReadResult::Ok:
        break;
    }
    // After UTF-16 decoding m_bBom stays false, so Save writes UTF-8 without a mark.
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
        data = utf16ToUtf8(std::string_view(data).substr(2), false);
    } else if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFE &&
               static_cast<unsigned char>(data[1]) == 0xFF) {
        data = utf16ToUtf8(std::string_view(data).substr(2), true);
    } else if (data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        m_bBom = true;
        data.erase(0, 3);
    }
    const size_t firstBreak = data.find('\n');
    // Only the first line break decides; a file with no break saves with "\n".
    m_bCrLf = firstBreak != std::string::npos && firstBreak > 0 && data[firstBreak - 1] == '\r';

    size_t start = 0;
    // A final "\n" adds no empty line, because the loop stops at the end of the data: "a\nb\n"
    // gives two lines.
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = data.size();
        size_t stop = end;
        if (stop > start && data[stop - 1] == '\r')
            --stop;
        m_lines.push_back(Parse(data.substr(start, stop - start)));
        start = end + 1;
    }
    m_bWritable = true;
    return LoadResult::Loaded;
}

bool IniFile::Save()
{
    if (!m_bWritable || m_path.empty())
        return false;
    // Every line, the last included, is followed by the break; the + 2 reserves room for CR LF.
    const char* eol = m_bCrLf ? "\r\n" : "\n";
    std::string data;
    size_t total = m_bBom ? 3 : 0;
    for (const Line& line : m_lines)
        total += line.text.size() + 2;
    data.reserve(total);
    if (m_bBom)
        data += "\xEF\xBB\xBF";
    for (const Line& line : m_lines) {
        data += line.text;
        data += eol;
    }
    return AtomicFile::Replace(m_path, data);
}

std::vector<std::pair<size_t, size_t>> IniFile::Blocks(std::string_view section) const
{
    std::vector<std::pair<size_t, size_t>> blocks;
    // Each pair runs from a matching header to the next header or the end. For the lines [A], x,
    // [B], y, [a], z and the section "A", the pairs are (0,2) and (4,6).
    size_t open = SIZE_MAX;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != Kind::Header)
            continue;
        if (open != SIZE_MAX) {
            blocks.emplace_back(open, i);
            open = SIZE_MAX;
        }
        if (sameName(m_lines[i].name, section))
            open = i;
    }
    if (open != SIZE_MAX)
        blocks.emplace_back(open, m_lines.size());
    return blocks;
}

std::vector<std::string> IniFile::SectionNames() const
{
    std::vector<std::string> names;
    for (const Line& line : m_lines) {
        if (line.kind != Kind::Header || line.name.empty())
            continue;
        bool seen = false;
        // Later spellings of a name already seen are skipped; the first spelling is kept.
        for (const std::string& n : names)
            seen = seen || sameName(n, line.name);
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::SectionLines(std::string_view section) const
{
    std::vector<std::string> lines;
    for (const auto& [first, end] : Blocks(section)) {
        for (size_t i = first + 1; i < end; ++i) {
            const Line& line = m_lines[i];
            if (line.kind != Kind::Entry)
                continue;
            // An entry without '=' is returned as the bare key.
            lines.push_back(line.hasEquals ? line.name + "=" + line.value : line.name);
        }
    }
    return lines;
}

bool IniFile::GetValue(std::string_view section, std::string_view key, std::string& value) const
{
    for (const auto& [first, end] : Blocks(section)) {
        for (size_t i = first + 1; i < end; ++i) {
            // The first match, across blocks in file order, wins.
            if (m_lines[i].kind == Kind::Entry && sameName(m_lines[i].name, key)) {
                value = m_lines[i].value;
                return true;
            }
        }
    }
    return false;
}

bool IniFile::SetValue(std::string_view section, std::string_view key, std::string_view value)
{
    return SetValues(section, {{std::string(key), std::string(value)}}) == 0;
}

size_t IniFile::SetValues(std::string_view section, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    // An invalid section refuses every pair, so the count equals pairs.size().
    if (!IsValidSectionName(section))
        return pairs.size();
    const auto blocks = Blocks(section);
    // First line of every key already in the section, by folded name.
    std::unordered_map<std::string, size_t> existing;
    for (const auto& [first, end] : blocks) {
        for (size_t i = first + 1; i < end; ++i)
            if (m_lines[i].kind == Kind::Entry)
                existing.emplace(foldName(m_lines[i].name), i);
    }
    size_t refused = 0;
    std::vector<Line> added;
    std::unordered_map<std::string, size_t> addedIndex;
    for (const auto& [key, value] : pairs) {
        if (!IsValidKey(key) || !IsValidValue(value)) {
            ++refused;
            continue;
        }
        // The value is trimmed because Parse trims values when reading, so a padded value would
        // read back differently.
        const std::string v(trim(value));
        const std::string folded = foldName(key);
        if (const auto it = existing.find(folded); it != existing.end()) {
            Line& line = m_lines[it->second];
            // The line is rebuilt as "name=value", keeping the name as spelled in the file but
            // losing its spacing.
            line.text = line.name + "=" + v;
            line.value = v;
            line.hasEquals = true;
        } else if (const auto jt = addedIndex.find(folded); jt != addedIndex.end()) {
            Line& line = added[jt->second];
            line.text = line.name + "=" + v;
            line.value = v;
        } else {
            Line entry;
            entry.kind = Kind::Entry;
            entry.name = key;
            entry.value = v;
            entry.hasEquals = true;
            entry.text = entry.name + "=" + entry.value;
            addedIndex.emplace(folded, added.size());
            added.push_back(std::move(entry));
        }
    }
    if (added.empty())
        return refused;
    if (!blocks.empty()) {
        // After the last key of the first block, so that blank lines and comments that
        // introduce the next section stay with it.
        size_t at = blocks.front().first + 1;
        // For [s], a=1, blank, ;note, [t], the insertion point is 2, so the new entries go before
        // the blank line.
        for (size_t i = blocks.front().first + 1; i < blocks.front().second; ++i)
            if (m_lines[i].kind == Kind::Entry || m_lines[i].kind == Kind::Other)
                at = i + 1;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                       std::make_move_iterator(added.end()));
        return refused;
    }
    // A blank line separates the new section from the previous text.
    if (!m_lines.empty() && m_lines.back().kind != Kind::Blank)
        m_lines.push_back(Parse(std::string()));
    Line header;
    header.kind = Kind::Header;
    header.name = std::string(section);
    header.text = "[" + header.name + "]";
    m_lines.push_back(std::move(header));
    m_lines.insert(m_lines.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return refused;
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key)
{
    bool removed = false;
    const auto blocks = Blocks(section);
    // Back to front, so earlier indexes stay valid.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
        // i runs from the block's last line down to first + 1, so the header is never erased here.
        for (size_t i = b->second; i-- > b->first + 1;) {
            if (m_lines[i].kind == Kind::Entry && sameName(m_lines[i].name, key)) {
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
            }
        }
    }
    return removed;
}

bool IniFile::DeleteSection(std::string_view section)
{
    const auto blocks = Blocks(section);
    // Each whole block goes, the header and every line up to the next header, comments included.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(b->first),
                      m_lines.begin() + static_cast<std::ptrdiff_t>(b->second));
    return !blocks.empty();
}

namespace {

// Keeps whole texts while they fit a buffer of `limit` UTF-16 units that holds each
// text with its terminating zero plus one final zero.
std::vector<std::string> keepWithin(std::vector<std::string> texts, size_t limit)
{
    size_t used = 0;
    size_t keep = 0;
    for (; keep < texts.size(); ++keep) {
        const size_t need = IniFile::Utf16Length(texts[keep]) + 1;
        // One unit is reserved for the final zero, so a limit of 0 or 1 keeps nothing. With limit
        // 10, "ab" (3) and "cde" (4) use 7, and "f" (2) reaches 9 and still fits.
        if (limit == 0 || used + need > limit - 1)
            break;
        used += need;
    }
    texts.resize(keep);
    return texts;
}

} // namespace

std::vector<std::string> IniFile::ReadSectionNames(const std::string& path, size_t limit)
{
    IniFile file;
    // The load result is not checked: a missing or unreadable file yields no names.
    file.Load(path);
    return keepWithin(file.SectionNames(), limit);
}

std::vector<std::string> IniFile::ReadSection(const std::string& path, std::string_view section, size_t limit)
{
    IniFile file;
    file.Load(path);
    return keepWithin(file.SectionLines(section), limit);
}

bool IniFile::WriteString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value)
{
    IniFile file;
    // A missing file goes on to SetValue, so Save creates it.
    if (file.Load(path) == LoadResult::Unreadable)
        return false;
    // A refused section, key or value makes SetValue false, and nothing is saved.
    return file.SetValue(section, key, value) && file.Save();
}

bool IniFile::RemoveKey(const std::string& path, std::string_view section, std::string_view key)
{
    IniFile file;
    const LoadResult r = file.Load(path);
    if (r == LoadResult::Unreadable)
        return false;
    if (r == LoadResult::Missing || !file.DeleteKey(section, key))
        return true; // nothing to remove is not a failure
    return file.Save();
}

bool IniFile::RemoveSection(const std::string& path, std::string_view section)
{
    IniFile file;
    const LoadResult r = file.Load(path);
    if (r == LoadResult::Unreadable)
        return false;
    if (r == LoadResult::Missing || !file.DeleteSection(section))
        return true;
    return file.Save();
}
