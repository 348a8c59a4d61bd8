/*
 * Checks how the listing reader turns input into rows. A remote listing arrives as JSON text, and
 * a local folder is read from disk; both produce the same row type. readRemote wraps a member
 * array in a fixed document, so each case only varies the entries. namesOf flattens rows into
 * kind-prefixed names, so one comparison catches both order and folder/file mistakes. The cases
 * cover grouping and order, which entries are dropped and reported, how columns are derived, which
 * documents count as parsed or as a listing, and local reading, including names that are not
 * UTF-8.
 */
#include "session/QXListingReader.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

// The "f:"/"d:" prefix carries bFile, and the result keeps row order, so a wrong kind and a wrong
// position both show up as a mismatch.
std::vector<std::string> namesOf(const std::vector<QXFileRow>& rows)
{
    std::vector<std::string> names;
    for (const QXFileRow& row : rows)
        names.push_back((row.bFile ? "f:" : "d:") + row.name.toStdString());
    return names;
}

// The members text is pasted into the array unescaped, so it must be valid JSON array content. The
// fixed "ID1" and "/r" are what RemoteColumns expects back as itemId and rootPath.
QXListingReader::Remote readRemote(const std::string& members)
{
    const std::string text = "{\"cmd\":2,\"itemid\":\"ID1\",\"info\":{\"rootpath\":\"/r\",\"member\":[" + members
                             + "],\"filecnt\":0}}";
    return QXListingReader::ReadRemote(text.data(), text.size());
}

TEST(ListingReader, RemoteFillRules)
{
    // what labels a failing case; rows is the expected namesOf output for the members in that
    // case.
    const struct {
        const char* what;
        std::string members;
        std::vector<std::string> rows;
    } cases[] = {
        {"folders first, each group in listing order",
         R"({"type":0,"name":"z.txt","size":1},{"type":1,"name":"b"},{"type":0,"name":"a.txt","size":2},{"type":1,"name":"a"})",
         {"d:b", "d:a", "f:z.txt", "f:a.txt"}},
        {"other types and malformed entries are left out",
         R"({"type":2,"name":"link"},{"name":"notype"},{"type":0},{"type":"0","name":"texttype"},{"type":0,"name":7},5,"x",{"type":0,"name":"ok"})",
         {"f:ok"}},
        {"unsafe names are left out, exact names kept",
         R"({"type":0,"name":"a/b"},{"type":0,"name":""},{"type":1,"name":"."},{"type":1,"name":".."},{"type":0,"name":"../../etc/passwd"},{"type":0,"name":"blank  "},{"type":0,"name":"blank"})",
         {"f:blank  ", "f:blank"}},
    };
    // Every case must still parse and carry info, so any missing row comes from per-entry
    // filtering and not from the whole document being rejected.
    for (const auto& c : cases) {
        const auto listing = readRemote(c.members);
        EXPECT_TRUE(listing.parsed && listing.hasInfo) << c.what;
        EXPECT_EQ(namesOf(listing.rows), c.rows) << c.what;
    }
    // A name with a slash and ".." are both dropped, and leftOut gets one entry for each of them,
    // so its size is 2.
    const auto unsafe = readRemote(R"({"type":0,"name":"a/b"},{"type":1,"name":".."})");
    EXPECT_EQ(unsafe.leftOut.size(), 2u);
}

TEST(ListingReader, RemoteColumns)
{
    // After ordering, the rows are d.x (a folder, so it comes first), a.tar.gz, .profile and
    // noext. The checks below index them in that order.
    const auto listing = readRemote(
        R"({"type":0,"name":"a.tar.gz","size":5000000000,"modify":1700000000},{"type":0,"name":".profile"},{"type":0,"name":"noext","size":-1},{"type":1,"name":"d.x"})");
    ASSERT_EQ(listing.rows.size(), 4u);
    EXPECT_EQ(listing.itemId, QXString(u"ID1"));
    EXPECT_EQ(listing.rootPath, QXString(u"/r"));
    // The folder d.x gets no extension despite its dot.
    EXPECT_EQ(listing.rows[0].ext, QString());
    EXPECT_FALSE(listing.rows[0].bFile);
    // Only the last suffix counts, and 5000000000 is kept exactly even though it is beyond 32
    // bits.
    EXPECT_EQ(listing.rows[1].ext, QStringLiteral("gz"));
    EXPECT_EQ(listing.rows[1].size, 5000000000ULL);
    // A remote row shows no modified text, even when "modify" is present.
    EXPECT_TRUE(listing.rows[1].modified.isEmpty());
    // A leading dot alone gives no extension, and a missing size reads as 0.
    EXPECT_EQ(listing.rows[2].ext, QString());
    EXPECT_EQ(listing.rows[2].size, 0u);
    // A negative size (-1 here) also comes out as 0.
    EXPECT_EQ(listing.rows[3].size, 0u);
}

TEST(ListingReader, RemoteDocumentsThatAreNotListings)
{
    // Text that is empty, truncated or a top-level array is not parsed at all. An object whose
    // info is missing, is an array, has a non-string rootpath or has a non-array member parses but
    // is not a listing. Only the last case, with an empty member array, counts as one, and it
    // needs no "cmd".
    const struct {
        const char* text;
        bool parsed;
        bool hasInfo;
    } cases[] = {
        {"", false, false},
        {"{\"itemid\":\"A\",\"info\":{\"rootpath\":\"/\",\"member\":[", false, false},
        {"[1,2]", false, false},
        {"{\"itemid\":\"A\"}", true, false},
        {"{\"itemid\":\"A\",\"info\":[]}", true, false},
        {"{\"itemid\":\"A\",\"info\":{\"rootpath\":5,\"member\":[]}}", true, false},
        {"{\"itemid\":\"A\",\"info\":{\"rootpath\":\"/\",\"member\":{}}}", true, false},
        {"{\"itemid\":\"A\",\"info\":{\"rootpath\":\"/\",\"member\":[]}}", true, true},
    };
    for (const auto& c : cases) {
        const auto listing = QXListingReader::ReadRemote(c.text, std::strlen(c.text));
        EXPECT_EQ(listing.parsed, c.parsed) << c.text;
        EXPECT_EQ(listing.hasInfo, c.hasInfo) << c.text;
        // No case yields rows, including the valid listing, because its member array is empty.
        EXPECT_TRUE(listing.rows.empty()) << c.text;
    }
}

// The folder holds two folders (sub, zdir) and three files, including .hidden and "trail ". Hidden
// entries are listed and trailing spaces are kept.
TEST(ListingReader, Local)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::filesystem::path dir = tmp.path().toStdString();
    std::filesystem::create_directory(dir / "sub");
    std::ofstream(dir / "a.txt") << "hello";
    std::ofstream(dir / "trail ") << "x";
    std::ofstream(dir / ".hidden");
    std::filesystem::create_directory(dir / "zdir");
    // A fixed time, so the shown text can be checked.
    struct tm when {};
    // mktime reads these fields as local time, and tm_isdst = -1 lets it decide daylight saving
    // itself. Both must match how the reader formats the time for the expected text to hold.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    // utimes takes the access time first and the modification time second. The 678000 microseconds
    // on the modification time must not appear in the shown text, which has whole seconds only.
    const timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 678000}};
    ASSERT_EQ(::utimes((dir / "a.txt").c_str(), times), 0);

    std::vector<QXFileRow> rows;
    ASSERT_TRUE(QXListingReader::ReadLocal(tmp.path(), rows));
    // Five rows: sub and zdir first, then a.txt, "trail " and .hidden in listing order.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_FALSE(rows[0].bFile);
    EXPECT_FALSE(rows[1].bFile);
    for (size_t i = 2; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i].bFile);
    for (const QXFileRow& row : rows) {
        if (row.name == QStringLiteral("a.txt")) {
            EXPECT_EQ(row.ext, QStringLiteral("txt"));
            EXPECT_EQ(row.size, 5u);
            EXPECT_EQ(row.modified, QStringLiteral("2024-01-02 03:04:05"));
        }
        if (!row.bFile) {
            EXPECT_TRUE(row.modified.isEmpty());
        }
    }
    EXPECT_NE(std::find_if(rows.begin(), rows.end(), [](const QXFileRow& r) { return r.name == "trail "; }), rows.end());

    // Not a folder, or no folder at all: false, rows untouched.
    std::vector<QXFileRow> kept(1);
    EXPECT_FALSE(QXListingReader::ReadLocal(tmp.path() + "/a.txt", kept));
    EXPECT_FALSE(QXListingReader::ReadLocal(tmp.path() + "/missing", kept));
    EXPECT_EQ(kept.size(), 1u);
}

TEST(ListingReader, LocalNamesThatAreNotUtf8AreLeftOut)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The 0xff byte makes the name invalid UTF-8. The reader must leave it out and report it, not
    // turn it into a row with an altered name.
    const std::string bad = tmp.path().toStdString() + "/bad\xff.txt";
    std::ofstream(bad) << "x";
    std::ofstream(tmp.path().toStdString() + "/good.txt") << "x";
    std::vector<QXFileRow> rows;
    std::vector<QString> leftOut;
    // The third argument is optional, and entries left out are appended to it.
    ASSERT_TRUE(QXListingReader::ReadLocal(tmp.path(), rows, &leftOut));
    EXPECT_EQ(namesOf(rows), std::vector<std::string>{"f:good.txt"});
    EXPECT_EQ(leftOut.size(), 1u);
}

} // namespace
