/*
 * Tests the directory listing and the file wrapper. Each test builds files in a fresh temporary
 * folder, then calls the CQXFileMng singleton (OpenDir, MakeDirs, GetExtension) or a CQXFile, and
 * checks the resulting rapidjson document or file state. A listing object carries member,
 * rootpath, filecnt, subdircnt and dirsize, in that order; with the recursive flag sub-folders are
 * filled, and without it they stay empty. Tests that change process state (TZ, user id) restore it
 * or confine it to a child process.
 */
#include "common/CQXFile.h"
#include "common/CQXFileMng.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileMngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qxfile_XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the string's own buffer, so templ holds the created
        // path afterwards; a null return stops the test before any file is written.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner permissions are added back before removal because remove_all cannot enter a folder
        // left with no permissions, as the unreadable-folder test leaves one. Links are skipped so
        // a target outside the tree is not touched, and the error_code overloads keep teardown
        // from throwing.
        for (const auto& e : fs::recursive_directory_iterator(m_dir, fs::directory_options::skip_permission_denied, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec))
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_dir, ec);
    }
    static void write(const fs::path& p, const std::string& data)
    {
        // trunc makes a second write to the same path replace the old content rather than add to
        // it.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    static std::string readText(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string json(const rapidjson::Value& v)
    {
        rapidjson::StringBuffer buf;
        // Validating writer: invalid UTF-8 in the document makes Accept fail.
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                          rapidjson::kWriteValidateEncodingFlag>
            writer(buf);
        // With kWriteValidateEncodingFlag, Accept returns false on any string that is not valid
        // UTF-8, and the test sees "<invalid>" instead of partial output.
        if (!v.Accept(writer))
            return "<invalid>";
        return buf.GetString();
    }
    static std::vector<std::string> memberNames(const rapidjson::Value& v)
    {
        std::vector<std::string> names;
        // rapidjson keeps members in insertion order, so this list shows the order in which
        // OpenDir added the keys.
        for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
            names.emplace_back(it->name.GetString());
        return names;
    }
    static const rapidjson::Value* entry(const rapidjson::Value& members, const std::string& name)
    {
        // Linear search that returns the first array element whose "name" equals the given name,
        // or nullptr; every element is expected to have a string "name".
        for (const auto& m : members.GetArray())
            if (name == m["name"].GetString())
                return &m;
        return nullptr;
    }
    fs::path m_dir;
};

using Names = std::vector<std::string>;

} // namespace

TEST_F(FileMngTest, MissingDirectoryGivesTheEmptyDocument)
{
    // The paths are a missing folder, a missing path with blanks, a non-ASCII letter and a
    // trailing slash, and the empty string. Each must give the same empty listing, with rootpath
    // echoing the input unchanged.
    for (const std::string& path : {(m_dir / "missing").string(), (m_dir / "missing/ dir é/").string(), std::string()}) {
        rapidjson::Document doc;
        // The document starts as an array, so the check also shows that OpenDir turns it into a
        // fresh object.
        doc.SetArray(); // whatever the caller had is replaced
        CQXFileMng::GetInstance().OpenDir(QXString(path), doc, true);
        std::string rootpath;
        // Builds the expected rootpath as the JSON writer prints it: each double quote becomes
        // backslash plus quote, and every other byte is copied.
        for (const char c : path)
            rootpath += c == '"' ? std::string("\\\"") : std::string(1, c);
        EXPECT_EQ(json(doc), "{\"member\":[],\"rootpath\":\"" + rootpath +
                                 "\",\"filecnt\":0,\"subdircnt\":0,\"dirsize\":0}");
    }
}

TEST_F(FileMngTest, EntriesCarryTheirMembersInOrder)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The top-level files hold 5, 1, 3, 0, 0 and 2 bytes, so the non-recursive dirsize is 11.
    // Files inside sub add 7 and 2 more in the recursive listing.
    write(m_dir / "a.txt", "hello");
    write(m_dir / ".profile", "p");
    write(m_dir / "archive.tar.gz", "123");
    write(m_dir / "noext", "");
    write(m_dir / "dotend.", "");
    write(m_dir / "name with blank ", "xy"); // blanks belong to the name here
    fs::create_directories(m_dir / "sub" / "deeper");
    write(m_dir / "sub" / "inner.bin", "1234567");
    write(m_dir / "sub" / "deeper" / "x.y.Z", "12");
    // 2021-03-04 05:06:07.089 UTC
    const timespec times[2] = {{1614834367, 89000000}, {1614834367, 89000000}};
    // The file's modification time gets 89,000,000 ns, which must appear as "089" in the last
    // three digits of modify, so milliseconds are zero-padded to three digits. TZ=UTC makes the
    // local-time formatting match the UTC seconds.
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / "a.txt").c_str(), times, 0), 0);

    rapidjson::Document doc;
    CQXFileMng::GetInstance().OpenDir(QXString((m_dir).string()), doc, false);
    EXPECT_EQ(memberNames(doc), (Names{"member", "rootpath", "filecnt", "subdircnt", "dirsize"}));
    const rapidjson::Value& members = doc["member"];
    // Seven entries: six files plus the folder sub. The nested files do not appear without
    // recursion.
    ASSERT_EQ(members.Size(), 7u);
    const rapidjson::Value* a = entry(members, "a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(json(*a), R"({"type":"file","name":"a.txt","ext":"txt","size":5,"modify":"20210304-050607089"})");
    struct ExtCase {
        const char* name;
        const char* ext;
    };
    // A leading dot alone gives no extension, the last dot wins for "archive.tar.gz", a trailing
    // dot gives an empty one, and a name without a dot has none even with a trailing blank.
    for (const ExtCase& c : {ExtCase{".profile", ""}, {"archive.tar.gz", "gz"}, {"noext", ""}, {"dotend.", ""},
                             {"name with blank ", ""}}) {
        const rapidjson::Value* e = entry(members, c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ((*e)["ext"].GetString(), c.ext) << c.name;
        // 18 = 8 digits + the dash + 9 digits.
        EXPECT_EQ(std::string((*e)["modify"].GetString()).size(), 18u);
        EXPECT_TRUE(std::regex_match((*e)["modify"].GetString(), std::regex("[0-9]{8}-[0-9]{9}"))) << c.name;
    }
    const rapidjson::Value* sub = entry(members, "sub");
    ASSERT_NE(sub, nullptr);
    // A folder entry has no ext, size or modify, and its member stays empty in a non-recursive
    // listing.
    EXPECT_EQ(json(*sub), R"({"type":"folder","name":"sub","member":[]})");
    EXPECT_EQ(doc["filecnt"].GetUint64(), 6u);
    EXPECT_EQ(doc["subdircnt"].GetUint64(), 1u);
    EXPECT_EQ(doc["dirsize"].GetUint64(), 5u + 1 + 3 + 2);

    // doc is reused: OpenDir replaces the earlier content, and the trailing slash is kept as given
    // in rootpath.
    CQXFileMng::GetInstance().OpenDir(QXString((m_dir).string() + "/"), doc, true);
    EXPECT_EQ(doc["rootpath"].GetString(), m_dir.string() + "/");
    // Recursive counts take in every level: 6 + inner.bin + x.y.Z = 8 files, sub and deeper = 2
    // folders.
    EXPECT_EQ(doc["filecnt"].GetUint64(), 8u);
    EXPECT_EQ(doc["subdircnt"].GetUint64(), 2u);
    EXPECT_EQ(doc["dirsize"].GetUint64(), 5u + 1 + 3 + 2 + 7 + 2);
    const rapidjson::Value* sub2 = entry(doc["member"], "sub");
    ASSERT_NE(sub2, nullptr);
    ASSERT_EQ((*sub2)["member"].Size(), 2u);
    const rapidjson::Value* deeper = entry((*sub2)["member"], "deeper");
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(memberNames(*deeper), (Names{"type", "name", "member"}));
    ASSERT_EQ((*deeper)["member"].Size(), 1u);
    // The extension keeps its case.
    EXPECT_STREQ((*deeper)["member"][0]["ext"].GetString(), "Z");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(FileMngTest, EntriesComeByNameWithLettersComparedWithoutCase)
{
    // Letters compare as capitals ("_" and "~" come after them), equal names then by
    // their bytes; a shorter name before a longer one it begins.
    const Names expected{".hidden", "a", "A.txt", "a.txt", "b", "b10", "B2", "many", "Readme", "z", "Zeta", "_under", "~tilde"};
    // Folders are sorted among the files, not grouped before them.
    const Names folders{"b", "many", "Zeta"};
    // Made in the reverse order, with a folder of many files, so that the file system's
    // own order is not this one by chance.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) {
        if (std::find(folders.begin(), folders.end(), *it) != folders.end())
            fs::create_directory(m_dir / *it);
        else
            write(m_dir / *it, "x");
    }
    for (int i = 199; i >= 0; --i)
        write(m_dir / "many" / ("f" + std::to_string(i)), "");

    rapidjson::Document doc;
    CQXFileMng::GetInstance().OpenDir(QXString(m_dir.string()), doc, true);
    Names got;
    for (const auto& m : doc["member"].GetArray())
        got.emplace_back(m["name"].GetString());
    EXPECT_EQ(got, expected);
    const rapidjson::Value* many = entry(doc["member"], "many");
    ASSERT_NE(many, nullptr);
    ASSERT_EQ((*many)["member"].Size(), 200u);
    Names inner;
    for (rapidjson::SizeType i = 0; i < 5; ++i)
        inner.emplace_back((*many)["member"][i]["name"].GetString());
    // f0, f1, f10, f100, f101 shows a character-by-character comparison rather than a numeric one,
    // applied inside sub-folders as well. At the top level, "A.txt" precedes "a.txt" because they
    // match without case and then 'A' is the smaller byte.
    EXPECT_EQ(inner, (Names{"f0", "f1", "f10", "f100", "f101"}));
}

TEST_F(FileMngTest, FilesOverFourGiBKeepTheirSize)
{
    // 5 GiB + 1 does not fit in 32 bits; a 32-bit size would wrap to 1 GiB + 1.
    const uint64_t big = 5ULL * 1024 * 1024 * 1024 + 1;
    {
        const int fd = ::open((m_dir / "sparse.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(big)), 0); // sparse: no disk space used
        ::close(fd);
    }
    write(m_dir / "small", "abc");
    rapidjson::Document doc;
    CQXFileMng::GetInstance().OpenDir(QXString(m_dir.string()), doc, false);
    const rapidjson::Value* e = entry(doc["member"], "sparse.bin");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ((*e)["size"].GetUint64(), big);
    // dirsize must hold the sum, big + 3, without overflow.
    EXPECT_EQ(doc["dirsize"].GetUint64(), big + 3);

    CQXFile file;
    ASSERT_TRUE(file.Open(0, 1, QXString((m_dir / "sparse.bin").string())));
    // Open with kind 0 and translation 1 reads in binary (see ModeText below), and GetSize reports
    // the full 64-bit size.
    EXPECT_EQ(file.GetSize(), big);
}

TEST_F(FileMngTest, LinksNeitherLoopNorStopARecursiveListing)
{
    fs::create_directories(m_dir / "tree" / "child");
    write(m_dir / "tree" / "child" / "f", "1234");
    write(m_dir / "target.txt", "123456");
    // child/loop points back at tree and up points at m_dir, which contains tree. Following either
    // would recurse without end.
    fs::create_directory_symlink(m_dir / "tree", m_dir / "tree" / "child" / "loop");
    fs::create_directory_symlink(m_dir, m_dir / "tree" / "up");
    fs::create_symlink(m_dir / "target.txt", m_dir / "tree" / "filelink");
    fs::create_symlink(m_dir / "nowhere", m_dir / "tree" / "dangling");
    rapidjson::Document doc;
    CQXFileMng::GetInstance().OpenDir(QXString((m_dir / "tree").string()), doc, true);
    const rapidjson::Value& members = doc["member"];
    // Four direct members: child, up, filelink and dangling.
    ASSERT_EQ(members.Size(), 4u);
    const rapidjson::Value* up = entry(members, "up");
    ASSERT_NE(up, nullptr);
    EXPECT_STREQ((*up)["type"].GetString(), "folder");
    // A link to a folder is listed as a folder, but its contents are not read, even in a recursive
    // listing.
    EXPECT_EQ((*up)["member"].Size(), 0u);
    const rapidjson::Value* fileLink = entry(members, "filelink");
    ASSERT_NE(fileLink, nullptr);
    // The size of a file link is that of its target, target.txt (6 bytes).
    EXPECT_EQ((*fileLink)["size"].GetUint64(), 6u);
    const rapidjson::Value* dangling = entry(members, "dangling");
    ASSERT_NE(dangling, nullptr);
    EXPECT_STREQ((*dangling)["type"].GetString(), "file");
    // A dangling link still appears, as a file of size 0.
    EXPECT_EQ((*dangling)["size"].GetUint64(), 0u);
    EXPECT_EQ(doc["filecnt"].GetUint64(), 3u);   // f, filelink, dangling
    EXPECT_EQ(doc["subdircnt"].GetUint64(), 3u); // child, loop, up
    // 10 = f (4 bytes) + filelink's target (6 bytes); the dangling link adds nothing.
    EXPECT_EQ(doc["dirsize"].GetUint64(), 10u);
}

TEST_F(FileMngTest, UnreadableFolderIsListedEmpty)
{
    fs::create_directories(m_dir / "open" / "closed");
    write(m_dir / "open" / "closed" / "secret", "s");
    write(m_dir / "open" / "visible", "vv");
    // The folder gets no permission bits, so a non-root process can neither list nor enter it.
    fs::permissions(m_dir / "open" / "closed", fs::perms::none);
    // m_dir is made readable and searchable by group and others, so the child can still reach it
    // after dropping to another user id.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // Root reads every folder: list as an ordinary user in a child process then.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        // Only a root process changes ids. The group is set before the user because after setuid
        // the process can no longer change it. Exit code 3 reports a failed switch and 4 a short
        // write.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        rapidjson::Document doc;
        CQXFileMng::GetInstance().OpenDir(QXString((m_dir / "open").string()), doc, true);
        const std::string text = json(doc);
        const bool ok = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(ok ? 0 : 4);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    // Waiting only after the pipe is drained keeps a child blocked on a full pipe from deadlocking
    // with the parent.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    const rapidjson::Value* closed = entry(doc["member"], "closed");
    ASSERT_NE(closed, nullptr) << text;
    EXPECT_EQ((*closed)["member"].Size(), 0u);
    ASSERT_NE(entry(doc["member"], "visible"), nullptr) << text;
    // Only visible counts as a file. closed is counted as a folder even though its contents are
    // unknown.
    EXPECT_EQ(doc["filecnt"].GetUint64(), 1u);
    EXPECT_EQ(doc["subdircnt"].GetUint64(), 1u);
    EXPECT_EQ(doc["dirsize"].GetUint64(), 2u);
}

TEST_F(FileMngTest, NamesThatAreNotUtf8KeepTheDocumentValid)
{
    write(m_dir / "bad\xFF\xFEname.t\xC3xt", "abc");
    write(m_dir / "good é.txt", "d");
    rapidjson::Document doc;
    CQXFileMng::GetInstance().OpenDir(QXString(m_dir.string()), doc, false);
    const std::string text = json(doc);
    ASSERT_NE(text, "<invalid>");
    // Each byte that is not valid UTF-8 becomes one replacement character, so three appear. \xC3
    // is followed by 'x', which is not a continuation byte, so it counts on its own.
    EXPECT_NE(text.find("\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBDname.t\xEF\xBF\xBDxt\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"name\":\"good é.txt\""), std::string::npos) << text;
    EXPECT_EQ(doc["filecnt"].GetUint64(), 2u);
    // Sizes still add up (3 + 1) for names that had to be replaced.
    EXPECT_EQ(doc["dirsize"].GetUint64(), 4u);
}

TEST_F(FileMngTest, MakeDirsCreatesTheChain)
{
    CQXFileMng& fm = CQXFileMng::GetInstance();
    // A trailing slash is accepted, and both missing levels are created.
    EXPECT_TRUE(fm.MakeDirs(QXString((m_dir / "a" / "b").string() + "/")));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b"));
    EXPECT_TRUE(fm.MakeDirs(QXString((m_dir / "a" / "b").string()))); // existing chain
    // Doubled slashes are treated as single separators.
    EXPECT_TRUE(fm.MakeDirs(QXString(m_dir.string() + "//c//d")));
    EXPECT_TRUE(fs::is_directory(m_dir / "c" / "d"));
    // Trailing blanks and non-ASCII letters in a component are kept as given.
    EXPECT_TRUE(fm.MakeDirs(QXString((m_dir / "trailing blank " / "é").string())));
    EXPECT_TRUE(fs::is_directory(m_dir / "trailing blank " / "é"));
    // A file in the way: false, and nothing below it.
    write(m_dir / "file", "x");
    // A regular file in the middle of the chain makes the call fail, and nothing is created
    // beneath it.
    EXPECT_FALSE(fm.MakeDirs(QXString((m_dir / "file" / "x" / "y").string())));
    EXPECT_FALSE(fm.MakeDirs(QXString((m_dir / "file").string())));
    EXPECT_FALSE(fm.MakeDirs(QXString()));
    // The root already exists, so the call succeeds.
    EXPECT_TRUE(fm.MakeDirs(QXString(u"/")));
    // Link to a folder counts as the folder.
    fs::create_directory_symlink(m_dir / "a", m_dir / "alink");
    // The link is followed, so the new folder appears inside the link's target.
    EXPECT_TRUE(fm.MakeDirs(QXString((m_dir / "alink" / "new").string())));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "new"));
}

TEST_F(FileMngTest, ExtensionRule)
{
    struct Case {
        const char16_t* name;
        const char16_t* ext;
    };
    // The extension is the text after the last dot. It is empty when that dot is the first
    // character (".profile") or the last ("a."), and "..x" gives "x" because its last dot is not
    // at the start.
    for (const Case& c : {Case{u".profile", u""}, {u"archive.tar.gz", u"gz"}, {u"noext", u""}, {u"a.", u""},
                          {u"..x", u"x"}, {u"A.TXT", u"TXT"}, {u"", u""}})
        EXPECT_EQ(CQXFileMng::GetExtension(c.name), QXString(c.ext)) << QXString(c.name).ToUtf8();
}

TEST_F(FileMngTest, FileModesAndOpen)
{
    struct ModeCase {
        int access;
        int translation;
        const char* mode;
    };
    // Kinds 0 to 5 map to r, w, a, r+, w+ and a+; 9 and -1 fall back to r. Translation 1 adds "b",
    // 0 adds "t", and 7 adds nothing.
    for (const ModeCase& c : {ModeCase{0, 0, "rt"}, {0, 1, "rb"}, {9, 0, "rt"}, {-1, 1, "rb"}, {1, 1, "wb"},
                              {2, 0, "at"}, {3, 1, "r+b"}, {4, 1, "w+b"}, {5, 7, "a+"}})
        EXPECT_EQ(CQXFile::ModeText(c.access, c.translation), c.mode) << c.access << "," << c.translation;

    const fs::path p = m_dir / "data.bin";
    write(p, "0123456789");
    CQXFile f;
    ASSERT_TRUE(f.Open(9, 1, QXString(p.string()))); // any kind above 5 reads
    EXPECT_EQ(f.GetSize(), 10u);
    // GetName is the last path component; GetPath keeps the full path as given.
    EXPECT_EQ(f.GetName(), QXString(u"data.bin"));
    EXPECT_EQ(f.GetPath(), QXString(p.string()));
    EXPECT_EQ(f.GetTranslation(), 1u);
    EXPECT_EQ(std::fgetc(f.GetStream()), '0');
    // The stream is read-only, so writing fails with EOF.
    EXPECT_EQ(std::fputc('x', f.GetStream()), EOF); // read-only
    EXPECT_TRUE(f.Close());
    EXPECT_FALSE(f.IsOpen());
    // Closing an already closed object still returns true.
    EXPECT_TRUE(f.Close());

    ASSERT_TRUE(f.Open(4, 1, QXString(p.string()))); // create or truncate, read and write
    // Kind 4 truncates, so the earlier 10 bytes are gone before anything is written.
    EXPECT_EQ(f.GetSize(), 0u);
    EXPECT_EQ(std::fwrite("abc", 1, 3, f.GetStream()), 3u);
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(fs::file_size(p), 3u);

    ASSERT_TRUE(f.Open(2, 0, QXString(p.string())));
    // Append mode keeps the existing 3 bytes, and GetTranslation reports the 0 passed in.
    EXPECT_EQ(f.GetSize(), 3u);
    EXPECT_EQ(f.GetTranslation(), 0u);

    // Failures leave the object closed with empty path and name.
    for (const std::string& bad : {(m_dir / "missing").string(), m_dir.string(), std::string()}) {
        EXPECT_FALSE(f.Open(0, 1, QXString(bad))) << bad;
        EXPECT_FALSE(f.IsOpen());
        EXPECT_TRUE(f.GetPath().IsEmpty());
        EXPECT_TRUE(f.GetName().IsEmpty());
        EXPECT_EQ(f.GetTranslation(), 0u);
    }
}

TEST_F(FileMngTest, FileOpensOnlyRegularFilesAndNeverWaitsOnAFifo)
{
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write(m_dir / "plain", "p");
    CQXFile f;
    // A FIFO without a writer would block open() for ever; without a reader, writing
    // would too.
    for (int access : {0, 1, 3, 4}) {
        EXPECT_FALSE(f.Open(access, 1, QXString(fifo.string()))) << "fifo, access " << access;
        EXPECT_FALSE(f.Open(access, 1, QXString(u"/dev/null"))) << "device, access " << access;
        EXPECT_FALSE(f.Open(access, 1, QXString(m_dir.string()))) << "folder, access " << access;
    }
    // A refused write-mode open leaves the folder in place.
    EXPECT_TRUE(fs::is_directory(m_dir));

    // A new file only where there is none.
    EXPECT_FALSE(f.CreateNew(QXString((m_dir / "plain").string())));
    EXPECT_EQ(readText(m_dir / "plain"), "p");
    ASSERT_TRUE(f.CreateNew(QXString((m_dir / "new").string()), 0600));
    EXPECT_EQ(std::fwrite("abc", 1, 3, f.GetStream()), 3u);
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(readText(m_dir / "new"), "abc");
    // The mode given to CreateNew ends up as owner read and write only.
    EXPECT_EQ(fs::status(m_dir / "new").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
