#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One settings file in the classic INI format ("[section]" headers, "key=value" lines),
// held as its lines so that a save keeps everything this program does not interpret:
// line order, comments (";" or "#"), blank lines and lines it cannot parse.
//
// Texts are UTF-8. Section and key names match case-insensitively (ASCII letters), as
// the settings files written by earlier Windows builds expect; a key that exists is
// updated in place, keeping its spelling, a new key goes after the last key of its
// section, and a new section is appended to the file. A section that appears twice is
// read as one (lines of the first block first). Keys and values are trimmed of blanks.
//
// On disk: UTF-8 (a UTF-8 byte order mark is kept; a UTF-16 file is read and written
// back as UTF-8), the line ends the file already uses (CRLF or LF; LF for a new file),
// and a save writes a temporary file in the same folder, flushes it to disk and renames
// it over the old one, so a crash leaves either the old or the new file, never half.
class IniFile {
public:
    // Larger files are refused: settings files are small, and a huge one is damage.
    static constexpr size_t kMaxFileBytes = 16u * 1024u * 1024u;

    enum class LoadResult { Loaded, Missing, Unreadable };

    // A missing file loads as an empty document. A file that exists but cannot be read
    // (or is too large) leaves the document empty and marks it so that Save refuses to
    // overwrite the file.
    LoadResult Load(const std::string& path);
    // Writes the document to the path it was loaded from. False on any failure, when
    // the load failed, or when nothing was loaded; the old file is then untouched.
    bool Save();

    // Section names in file order, each once.
    std::vector<std::string> SectionNames() const;
    // The section's lines as "key=value" ("key" for a line without "="), in file order;
    // comments, blank lines and unparsable lines are left out.
    std::vector<std::string> SectionLines(std::string_view section) const;
    // The value of the first matching key; false when the key is absent.
    bool GetValue(std::string_view section, std::string_view key, std::string& value) const;

    // False (and nothing changed) for names or values the format cannot hold: an empty
    // or blank-edged name, a line break or zero byte anywhere, "]" in a section name,
    // "=" in a key or a key starting with "[", ";" or "#".
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);
    // Many keys of one section at once, in one pass over the file (a long session list
    // would take quadratic time key by key). Returns how many pairs were refused.
    size_t SetValues(std::string_view section, const std::vector<std::pair<std::string, std::string>>& pairs);
    // Removes every line of the key in the section; true when something was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes the section with all its lines (comments inside it included).
    bool DeleteSection(std::string_view section);

    static bool IsValidSectionName(std::string_view name);
    static bool IsValidKey(std::string_view key);
    static bool IsValidValue(std::string_view value);

    // Readers with the size rules of fixed-size result buffers: the names (or lines),
    // each counted with a terminating zero, in UTF-16 units, must fit into limit - 1
    // units; the first one that does not fit ends the list (nothing is cut in half).
    static std::vector<std::string> ReadSectionNames(const std::string& path, size_t limit);
    static std::vector<std::string> ReadSection(const std::string& path, std::string_view section, size_t limit);
    // One-shot change of a file: load, change, save atomically.
    static bool WriteString(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);
    static bool RemoveKey(const std::string& path, std::string_view section, std::string_view key);
    static bool RemoveSection(const std::string& path, std::string_view section);

    // Length of a UTF-8 text in UTF-16 units (an invalid byte counts as one unit).
    static size_t Utf16Length(std::string_view utf8);

private:
    enum class Kind { Other, Comment, Blank, Header, Entry };
    struct Line {
        std::string text; // as it stands in the file, without its line end
        Kind kind = Kind::Other;
        std::string name;  // section name of a header, key of an entry
        std::string value; // value of an entry
        bool hasEquals = false;
    };

    static Line Parse(std::string text);
    // Index ranges [header, next header) of every block of the section.
    std::vector<std::pair<size_t, size_t>> Blocks(std::string_view section) const;

    std::string m_path;
    std::vector<Line> m_lines;
    bool m_bCrLf = false;
    bool m_bBom = false;
    bool m_bWritable = false;
};
