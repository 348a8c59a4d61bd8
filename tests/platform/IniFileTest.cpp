/*
 * Tests IniFile on real files in a temporary directory made for each test. They cover in-place
 * edits that keep comments, unknown lines, line ends and the byte order mark, case-insensitive
 * matching, and refusal of names and values the format cannot hold. They also cover readers
 * limited in UTF-16 units, and saves that leave unreadable files untouched. The helpers write and
 * read raw bytes so results compare byte for byte. Static calls work on a path directly, while an
 * IniFile object is loaded, edited, then saved.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qxini_XXXXXX").string();
        // mkdtemp fills in the X characters in place and creates the directory, hence the writable
        // string buffer.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner permissions are restored first so remove_all can enter everything; the error_code
        // overloads keep teardown from throwing.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    static void write(const std::string& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    size_t entriesInDir() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir))
            ++n;
        return n;
    }
    fs::path m_dir;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(IniFileTest, UpdatesInPlaceAndKeepsEverythingElse)
{
    const std::string p = path("env.ini");
    write(p, "; settings\n"
             "[Main]\n"
             "Port = 22\n"
             "# note inside\n"
             "Name=alpha\n"
             "\n"
             "; next section\n"
             "[Other]\n"
             "unknown line\n"
             "x=1\n");
    IniFile f;
    ASSERT_EQ(f.Load(p), IniFile::LoadResult::Loaded);
    EXPECT_TRUE(f.SetValue("MAIN", "PORT", "2222"));   // matched case-insensitively, spelling kept
    EXPECT_TRUE(f.SetValue("main", "Added", "new"));   // after the last key of its section
    EXPECT_TRUE(f.SetValue("Fresh", "k", "v"));        // new section at the end
    ASSERT_TRUE(f.Save());
    // Port keeps its stored spelling but loses the spaces around =. Added goes after the section's
    // last key, before the blank line and comment. Fresh is appended after a blank line.
    EXPECT_EQ(read(p), "; settings\n"
                       "[Main]\n"
                       "Port=2222\n"
                       "# note inside\n"
                       "Name=alpha\n"
                       "Added=new\n"
                       "\n"
                       "; next section\n"
                       "[Other]\n"
                       "unknown line\n"
                       "x=1\n"
                       "\n"
                       "[Fresh]\n"
                       "k=v\n");
    // "unknown line" has no "=": it reads as a key without a value; comments never show.
    EXPECT_EQ(f.SectionLines("other"), (Lines{"unknown line", "x=1"}));
    EXPECT_EQ(f.SectionLines("Main"), (Lines{"Port=2222", "Name=alpha", "Added=new"}));
    EXPECT_EQ(f.SectionNames(), (Lines{"Main", "Other", "Fresh"}));
    EXPECT_EQ(entriesInDir(), 1u) << "a temporary file was left behind";
}

TEST_F(IniFileTest, DeletesKeysAndSections)
{
    const std::string p = path("s.ini");
    write(p, "[A]\nk=1\nK=2\nj=3\n[b]\nz=9\n; about c\n[C]\nc=1\n[B]\ny=8\n");
    // Every case-insensitive match of the key goes, so both k=1 and K=2 are removed.
    EXPECT_TRUE(IniFile::RemoveKey(p, "a", "k"));
    EXPECT_EQ(read(p), "[A]\nj=3\n[b]\nz=9\n; about c\n[C]\nc=1\n[B]\ny=8\n");
    // Both blocks of a repeated section go, with their comments.
    EXPECT_TRUE(IniFile::RemoveSection(p, "B"));
    // A block runs from its header to the next one, so the ; about c line inside [b] goes while
    // [C] stays.
    EXPECT_EQ(read(p), "[A]\nj=3\n[C]\nc=1\n");
    // Removing what is not there is no failure and leaves the file as it is.
    EXPECT_TRUE(IniFile::RemoveKey(p, "A", "missing"));
    EXPECT_TRUE(IniFile::RemoveSection(p, "missing"));
    EXPECT_TRUE(IniFile::RemoveSection(path("absent.ini"), "A"));
    EXPECT_EQ(read(p), "[A]\nj=3\n[C]\nc=1\n");
    EXPECT_FALSE(fs::exists(path("absent.ini")));
}

TEST_F(IniFileTest, RepeatedSectionReadsAsOne)
{
    const std::string p = path("dup.ini");
    write(p, "[S]\na=1\n[T]\nt=0\n[s]\nb=2\na=3\n");
    IniFile f;
    ASSERT_EQ(f.Load(p), IniFile::LoadResult::Loaded);
    EXPECT_EQ(f.SectionNames(), (Lines{"S", "T"}));
    // [s] repeats [S] in another case: its name is listed once and both blocks' lines join in file
    // order.
    EXPECT_EQ(f.SectionLines("S"), (Lines{"a=1", "b=2", "a=3"}));
    std::string v;
    ASSERT_TRUE(f.GetValue("s", "A", v));
    EXPECT_EQ(v, "1");
    EXPECT_TRUE(f.SetValue("S", "b", "20"));
    EXPECT_TRUE(f.SetValue("S", "c", "30"));
    ASSERT_TRUE(f.Save());
    // b is updated where it stands in the second block, while the new c goes after the last key of
    // the first block.
    EXPECT_EQ(read(p), "[S]\na=1\nc=30\n[T]\nt=0\n[s]\nb=20\na=3\n");
}

TEST_F(IniFileTest, RefusesWhatTheFormatCannotHold)
{
    struct Case {
        const char* section;
        const char* key;
        std::string value;
    };
    // Each row would change the file's structure. The sections are empty, hold ] or span lines.
    // The keys are empty, hold = or a newline, or start with [, ; or a space. The values hold CR,
    // LF or NUL.
    const Case cases[] = {
        {"", "k", "v"},
        {"S", "", "v"},
        {"S]", "k", "v"},
        {"S\n[X]", "k", "v"},
        {"S", "k=j", "v"},
        {"S", "k\nj", "v"},
        {"S", "[k", "v"},
        {"S", ";k", "v"},
        {"S", " k", "v"},
        {"S", "k", "line\n[LIST]\nsfw_x="},
        {"S", "k", "cr\rhere"},
        {"S", "k", std::string("zero\0byte", 9)},
    };
    const std::string p = path("r.ini");
    write(p, "[S]\nk=old\n");
    for (const Case& c : cases) {
        IniFile f;
        ASSERT_EQ(f.Load(p), IniFile::LoadResult::Loaded);
        EXPECT_FALSE(f.SetValue(c.section, c.key, c.value)) << c.section << "|" << c.key << "|" << c.value;
        ASSERT_TRUE(f.Save());
        // A fresh load per row, followed by a save, shows that the refused call left nothing
        // pending.
        EXPECT_EQ(read(p), "[S]\nk=old\n") << c.section << "|" << c.key;
    }
}

TEST_F(IniFileTest, EncodingAndLineEnds)
{
    // CRLF files stay CRLF, LF files LF, a new file is LF.
    const std::string crlf = path("crlf.ini");
    write(crlf, "[S]\r\nk=1\r\n");
    ASSERT_TRUE(IniFile::WriteString(crlf, "S", "n", "2"));
    // The added line takes CRLF like its neighbours.
    EXPECT_EQ(read(crlf), "[S]\r\nk=1\r\nn=2\r\n");

    const std::string fresh = path("new.ini");
    ASSERT_TRUE(IniFile::WriteString(fresh, "Grüße", "名前", "Ünïcødé value"));
    EXPECT_EQ(read(fresh), "[Grüße]\n名前=Ünïcødé value\n");

    // A UTF-8 byte order mark is kept.
    const std::string bom = path("bom.ini");
    write(bom, "\xEF\xBB\xBF[S]\nk=é\n");
    IniFile f;
    ASSERT_EQ(f.Load(bom), IniFile::LoadResult::Loaded);
    EXPECT_EQ(f.SectionNames(), (Lines{"S"}));
    ASSERT_TRUE(f.SetValue("S", "k", "ü"));
    ASSERT_TRUE(f.Save());
    EXPECT_EQ(read(bom), "\xEF\xBB\xBF[S]\nk=ü\n");

    // A UTF-16 file (as an older Windows build may have left) is read and written as UTF-8.
    const std::string wide = path("wide.ini");
    const std::u16string text = u"[S]\r\nname=Zoë 😀\r\n";
    std::string bytes = "\xFF\xFE";
    // Written as UTF-16 little-endian after the FF FE mark; 😀 is a surrogate pair, so it gives two
    // units here.
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    write(wide, bytes);
    IniFile w;
    ASSERT_EQ(w.Load(wide), IniFile::LoadResult::Loaded);
    EXPECT_EQ(w.SectionLines("S"), (Lines{"name=Zoë 😀"}));
    ASSERT_TRUE(w.Save());
    // The save writes UTF-8 without the UTF-16 mark and keeps CRLF.
    EXPECT_EQ(read(wide), "[S]\r\nname=Zoë 😀\r\n");
}

TEST_F(IniFileTest, ReadersKeepWholeEntriesWithinTheirLimits)
{
    const std::string p = path("many.ini");
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += "[SECTION" + std::to_string(1000 + i) + "]\nkey" + std::to_string(1000 + i) + "=value\n";
    data += "[BIG]\n";
    for (int i = 0; i < 500; ++i)
        data += "k" + std::to_string(1000 + i) + "=0123456789\n"; // 16 characters a line
    write(p, data);
    // Names of 11 characters take 12 units each; 2047 units hold 170 of them.
    const Lines names = IniFile::ReadSectionNames(p, 2048);
    // A name that does not fit whole is left out, never cut short; all 300 names would need 3600
    // units.
    ASSERT_EQ(names.size(), 170u);
    EXPECT_EQ(names.front(), "SECTION1000");
    EXPECT_EQ(names.back(), "SECTION1169");
    // Lines of 16 characters take 17 units; 4095 units hold 240 of them.
    const Lines lines = IniFile::ReadSection(p, "BIG", 4096);
    ASSERT_EQ(lines.size(), 240u);
    EXPECT_EQ(lines.back(), "k1239=0123456789");
    // Non-ASCII text counts in UTF-16 units, not bytes: "é" is one unit, "😀" two.
    write(p, "[é]\n[😀]\n[x]\n");
    // With a limit of 6, five units hold names: é takes 1+1 and 😀 2+1, exactly 5, and x would need
    // 2 more. With 5, only four units hold names, so 😀 no longer fits.
    EXPECT_EQ(IniFile::ReadSectionNames(p, 6), (Lines{"é", "😀"}));
    EXPECT_EQ(IniFile::ReadSectionNames(p, 5), (Lines{"é"}));
    // A missing file or section gives an empty list, not an error.
    EXPECT_TRUE(IniFile::ReadSectionNames(path("missing.ini"), 2048).empty());
    EXPECT_TRUE(IniFile::ReadSection(p, "none", 4096).empty());
}

TEST_F(IniFileTest, GarbageLoadsAndSurvivesASave)
{
    std::string garbage;
    garbage += "\x01\x02\xFF\xFE binary \x80\x81\n";
    garbage += std::string("zero\0inside=1\n", 14);
    garbage += "[Good]\n";
    garbage += "first=1\n";
    garbage += "no equals sign here\n";
    garbage += "long=" + std::string(1024 * 1024, 'x') + "\n";
    garbage += "=no key\n";
    garbage += "[Open section without bracket\n";
    garbage += "after=2\n";
    garbage += "bad\xC3(utf8=3\n";
    const std::string p = path("garbage.ini");
    write(p, garbage);
    IniFile f;
    ASSERT_EQ(f.Load(p), IniFile::LoadResult::Loaded);
    // Lines before the first header belong to no section, and the empty-key line is not listed. A
    // header without ] opens a section named by the rest of its line. None of this fails the load.
    EXPECT_EQ(f.SectionNames(), (Lines{"Good", "Open section without bracket"}));
    const Lines good = f.SectionLines("Good");
    ASSERT_EQ(good.size(), 3u);
    EXPECT_EQ(good[0], "first=1");
    EXPECT_EQ(good[1], "no equals sign here");
    EXPECT_EQ(good[2].size(), 5u + 1024u * 1024u);
    EXPECT_EQ(f.SectionLines("Open section without bracket"), (Lines{"after=2", "bad\xC3(utf8=3"}));
    // Unchanged lines, garbage included, are written back byte for byte.
    ASSERT_TRUE(f.SetValue("Good", "first", "one"));
    ASSERT_TRUE(f.Save());
    std::string expected = garbage;
    // Only the edited line may differ from the input.
    expected.replace(expected.find("first=1"), 7, "first=one");
    EXPECT_EQ(read(p), expected);
}

TEST_F(IniFileTest, SaveNeverReplacesWhatItCouldNotRead)
{
    // Too large to be a settings file: refused, and a save does not clobber it.
    const std::string big = path("big.ini");
    {
        std::ofstream out(big, std::ios::binary);
        out << "[S]\nk=v\n";
        // Seeking past kMaxFileBytes before writing makes the file longer than the limit without
        // writing the gap.
        out.seekp(static_cast<std::streamoff>(IniFile::kMaxFileBytes) + 10);
        out << "end\n";
    }
    const auto size = fs::file_size(big);
    IniFile f;
    EXPECT_EQ(f.Load(big), IniFile::LoadResult::Unreadable);
    EXPECT_TRUE(f.SectionNames().empty());
    // SetValue still succeeds in memory, but Save and WriteString refuse rather than replace
    // content that was never read.
    EXPECT_TRUE(f.SetValue("S", "k", "new"));
    EXPECT_FALSE(f.Save());
    EXPECT_FALSE(IniFile::WriteString(big, "S", "k", "new"));
    EXPECT_EQ(fs::file_size(big), size);

    // A folder where the file should be.
    fs::create_directory(path("dir.ini"));
    EXPECT_EQ(f.Load(path("dir.ini")), IniFile::LoadResult::Unreadable);
    EXPECT_FALSE(IniFile::WriteString(path("dir.ini"), "S", "k", "v"));

    // A missing folder: the write fails and leaves nothing.
    EXPECT_FALSE(IniFile::WriteString(path("nofolder/x.ini"), "S", "k", "v"));
    EXPECT_FALSE(fs::exists(path("nofolder")));

    // A nothing-loaded document has nowhere to go.
    IniFile empty;
    EXPECT_FALSE(empty.Save());
}

TEST_F(IniFileTest, SaveKeepsModeAndLinks)
{
    const std::string fresh = path("fresh.ini");
    ASSERT_TRUE(IniFile::WriteString(fresh, "S", "k", "v"));
    // A file created by a save gets mode 0600.
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string shared = path("shared.ini");
    write(shared, "[S]\nk=1\n");
    ::chmod(shared.c_str(), 0640);
    ASSERT_TRUE(IniFile::WriteString(shared, "S", "k", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    // An existing file keeps its mode, here 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Saving through a link changes the file it names and keeps the link.
    const std::string link = path("link.ini");
    fs::create_symlink(shared, link);
    ASSERT_TRUE(IniFile::WriteString(link, "S", "k", "3"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read(shared), "[S]\nk=3\n");
    // fresh.ini, shared.ini and the link are the only entries, so no temporary file is left and
    // the link is not replaced by a regular file.
    EXPECT_EQ(entriesInDir(), 3u);
}

TEST_F(IniFileTest, BatchWriteOfOneSection)
{
    const std::string p = path("batch.ini");
    write(p, "[LIST]\nb=old\n; tail comment\n\n[Next]\nn=1\n");
    IniFile f;
    ASSERT_EQ(f.Load(p), IniFile::LoadResult::Loaded);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a", "1"}, {"B", "2"}, {"bad\nkey", "x"}, {"c", "bad\nvalue"}, {"a", "3"}, {"d", ""}};
    // The count is of refused pairs: the key and the value holding a newline. B updates b in
    // place, a is added and then overwritten by the later a=3, and d is added empty, all before
    // the tail comment.
    EXPECT_EQ(f.SetValues("list", pairs), 2u);
    // k and K match, so in the new section the later w replaces v under the first spelling.
    EXPECT_EQ(f.SetValues("Fresh", {{"k", "v"}, {"K", "w"}}), 0u);
    // A bad section name refuses its one pair.
    EXPECT_EQ(f.SetValues("bad]name", {{"k", "v"}}), 1u);
    ASSERT_TRUE(f.Save());
    EXPECT_EQ(read(p), "[LIST]\nb=2\na=3\nd=\n; tail comment\n\n[Next]\nn=1\n\n[Fresh]\nk=w\n");
    // Thousands of keys in one section are written in one pass.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 50000; ++i)
        many.emplace_back("sfw_" + std::to_string(1000000 + i), "");
    EXPECT_EQ(f.SetValues("LIST", many), 0u);
    // The 50000 new keys plus b, a and d give 50003 lines.
    EXPECT_EQ(f.SectionLines("LIST").size(), 50003u);
}
