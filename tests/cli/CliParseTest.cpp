// The pure parts of the command-line client: options, batch lines, command syntax and
// the plain listing text.
#include "cli/CliCommand.h"
#include "cli/CliLineSplitter.h"
#include "cli/CliListing.h"
#include "cli/CliSafeText.h"
#include "cli/CliListingNames.h"
#include "cli/CliOptions.h"
#include "cli/CliProgress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// A listing document as the session hands it over: parsed (a text that is no JSON is null).
rapidjson::Document parsed(const std::string& text)
{
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return doc;
}

// CliOptions::Parse is run five times on one object here, so each call must reset what it does not
// set: after the first two calls set port, user and batch file, the third call still sees port 22
// and an empty user and key file.
TEST(CliOptionsTest, AcceptsTheSynopsisForms)
{
    CliOptions o;
    std::string error;
    // Options come first; the first bare word is the host and every word after it goes into the
    // command untouched.
    ASSERT_TRUE(CliOptions::Parse({"-P", "2222", "-l", "bob", "--accept-new-hostkey", "--json", "-q", "host", "ls",
                                   "-a", "/x"},
                                  o, error))
        << error;
    EXPECT_EQ(o.nPort, 2222);
    EXPECT_EQ(o.sUser, "bob");
    EXPECT_TRUE(o.bAcceptNewHostKey);
    EXPECT_TRUE(o.bJson);
    EXPECT_TRUE(o.bQuiet);
    EXPECT_EQ(o.sHost, "host");
    // The command's own flags stay with the command.
    EXPECT_EQ(o.command, (Words{"ls", "-a", "/x"}));

    // A value may be glued to its flag, as in -P2200 and -lalice, and "-" is taken as the batch
    // file name; with -b and no words after the host, the command stays empty and bJson is false
    // again.
    ASSERT_TRUE(CliOptions::Parse({"-P2200", "-lalice", "-b", "-", "example.org"}, o, error)) << error;
    EXPECT_EQ(o.nPort, 2200);
    EXPECT_EQ(o.sUser, "alice");
    EXPECT_EQ(o.sBatchFile, "-");
    EXPECT_EQ(o.sHost, "example.org");
    EXPECT_TRUE(o.command.empty());
    EXPECT_FALSE(o.bJson);

    ASSERT_TRUE(CliOptions::Parse({"h", "get", "a", "b"}, o, error)) << error;
    EXPECT_EQ(o.nPort, 22);
    EXPECT_TRUE(o.sUser.empty());
    EXPECT_TRUE(o.sKeyFile.empty());

    // Read before any --connections is given: 0 means that no count was set.
    EXPECT_EQ(o.nConnections, 0);
    ASSERT_TRUE(CliOptions::Parse({"--connections", "1", "h", "get", "a", "b"}, o, error)) << error;
    EXPECT_EQ(o.nConnections, 1);
    // 8 is the largest count accepted; the refusal cases reject 0 and 9, so the range is 1 to 8.
    ASSERT_TRUE(CliOptions::Parse({"--connections", "8", "h", "ls"}, o, error)) << error;
    EXPECT_EQ(o.nConnections, 8);

    ASSERT_TRUE(CliOptions::Parse({"-i", "/k/id", "h", "ls"}, o, error)) << error;
    EXPECT_EQ(o.sKeyFile, "/k/id");
    // The glued form keeps the leading ~ as written; Parse does not expand it to a home directory.
    ASSERT_TRUE(CliOptions::Parse({"-i~/.ssh/x", "h", "ls"}, o, error)) << error;
    EXPECT_EQ(o.sKeyFile, "~/.ssh/x");

    // Options after the host belong to the command, --help included.
    ASSERT_TRUE(CliOptions::Parse({"h", "rm", "--help"}, o, error)) << error;
    EXPECT_FALSE(o.bHelp);
    // An early --help makes the line parse even though it has no host and carries -P 0, which is
    // otherwise a bad port.
    ASSERT_TRUE(CliOptions::Parse({"-q", "--help", "-P", "0"}, o, error));
    EXPECT_TRUE(o.bHelp);
}

TEST(CliOptionsTest, RefusesBadCommandLines)
{
    // Each case pairs an argument list with a piece of the expected error text, so the test checks
    // which rule refused the line and not just that Parse failed.
    const struct {
        Words args;
        const char* reason;
    } cases[] = {
        {{}, "no host"},
        {{"-P", "0", "h", "ls"}, "bad port"},
        {{"-P", "65536", "h", "ls"}, "bad port"},
        {{"-P", "22x", "h", "ls"}, "bad port"},
        {{"-P"}, "needs a value"},
        {{"-l", "", "h", "ls"}, "empty user"},
        {{"-i", "", "h", "ls"}, "empty key file"},
        {{"-i"}, "needs a value"},
        {{"--connections", "0", "h", "ls"}, "bad connection count"},
        {{"--connections", "9", "h", "ls"}, "bad connection count"},
        {{"--connections", "2x", "h", "ls"}, "bad connection count"},
        {{"--connections", "-1", "h", "ls"}, "bad connection count"},
        {{"--connections"}, "needs a value"},
        {{"-x", "h", "ls"}, "unknown option"},
        {{"--password", "pw", "h", "ls"}, "unknown option"},
        {{"h"}, "no command"},
        {{"-b", "f", "h", "ls"}, "not both"},
    };
    for (const auto& c : cases) {
        // A fresh options object per case, so no case is affected by what an earlier one set.
        CliOptions o;
        std::string error;
        EXPECT_FALSE(CliOptions::Parse(c.args, o, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << "got: " << error;
    }
}

TEST(CliOptionsTest, UsageNamesEveryCommandAndExitCode)
{
    // The usage text must carry every command synopsis, the password and agent variable names, the
    // -i form and the whole exit code table, with two blanks between each code and its meaning.
    const std::string usage = CliOptions::Usage();
    for (const char* word : {"ls [-a] [-R]", "get [-r] REMOTE LOCAL", "put [-r] LOCAL REMOTE", "cp REMOTE REMOTE2",
                             "mkdir [-p] PATH", "rm PATH", "rmdir PATH", "mv OLD NEW", "exists PATH",
                             "QXSFTP_PASSWORD", "-i keyfile", "SSH_AUTH_SOCK", "0  success", "1  a command failed", "2  usage error",
                             "3  connection failed", "4  authentication failed", "5  host key refused"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

// Rules shown by the cases: # starts a comment only at the beginning of a word (a#b stays one
// word), quoted parts next to each other join into one word ('it''s' gives its), a backslash
// escapes outside quotes and inside double quotes but not inside single quotes, '' gives an empty
// word, and a trailing carriage return is dropped.
TEST(CliLineSplitterTest, CutsWordsAndKeepsQuotedBlanks)
{
    const struct {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"# a comment", {}},
        {"   # indented comment", {}},
        {"ls", {"ls"}},
        {"  put  a   b  ", {"put", "a", "b"}},
        {"put \"my file.txt\" 'x y'", {"put", "my file.txt", "x y"}},
        {"put my\\ file b", {"put", "my file", "b"}},
        {"mv 'it''s' \"say \\\"hi\\\"\"", {"mv", "its", "say \"hi\""}},
        {"rm a#b", {"rm", "a#b"}},
        {"rm ''", {"rm", ""}},
        {"get a b\r", {"get", "a", "b"}},
        {"put 'back\\slash' x", {"put", "back\\slash", "x"}},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty vector proves that Split replaces the words instead of
        // appending to them.
        Words words{"stale"};
        std::string error;
        EXPECT_TRUE(CliLineSplitter::Split(c.line, words, error)) << c.line << ": " << error;
        EXPECT_EQ(words, c.words) << c.line;
    }
    // An unclosed quote of either kind, or a backslash at the very end, fails with a message.
    for (const char* bad : {"put \"open", "put 'open", "rm trailing\\"}) {
        Words words;
        std::string error;
        EXPECT_FALSE(CliLineSplitter::Split(bad, words, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

// ls with no path lists ".", -Ra sets both flags at once, and "--" ends the flags so a path may
// begin with a dash; rm takes "-dash" as a path even without "--".
TEST(CliCommandTest, ParsesEveryCommand)
{
    const struct {
        Words words;
        CliCommand::Kind kind;
        Words paths;
        bool all, recursive, parents;
    } cases[] = {
        {{"ls"}, CliCommand::Kind::List, {"."}, false, false, false},
        {{"ls", "-a", "/x"}, CliCommand::Kind::List, {"/x"}, true, false, false},
        {{"ls", "-Ra", "/x"}, CliCommand::Kind::List, {"/x"}, true, true, false},
        {{"ls", "-R", "--", "-odd"}, CliCommand::Kind::List, {"-odd"}, false, true, false},
        {{"get", "r", "l"}, CliCommand::Kind::Get, {"r", "l"}, false, false, false},
        {{"put", "l", "r"}, CliCommand::Kind::Put, {"l", "r"}, false, false, false},
        {{"get", "-r", "r", "l"}, CliCommand::Kind::Get, {"r", "l"}, false, true, false},
        {{"put", "-r", "l", "r"}, CliCommand::Kind::Put, {"l", "r"}, false, true, false},
        {{"cp", "a", "b"}, CliCommand::Kind::Copy, {"a", "b"}, false, false, false},
        {{"mkdir", "d"}, CliCommand::Kind::MakeDir, {"d"}, false, false, false},
        {{"mkdir", "-p", "d/e"}, CliCommand::Kind::MakeDir, {"d/e"}, false, false, true},
        {{"rm", "-dash"}, CliCommand::Kind::Remove, {"-dash"}, false, false, false},
        {{"rm", "--", "-dash"}, CliCommand::Kind::Remove, {"-dash"}, false, false, false},
        {{"rmdir", "t"}, CliCommand::Kind::RemoveTree, {"t"}, false, false, false},
        {{"mv", "o", "n"}, CliCommand::Kind::Rename, {"o", "n"}, false, false, false},
        {{"exists", "p"}, CliCommand::Kind::Exists, {"p"}, false, false, false},
    };
    for (const auto& c : cases) {
        CliCommand cmd;
        std::string error;
        // ASSERT stops the test at the first command that fails to parse, because the field checks
        // below would mean nothing after that.
        ASSERT_TRUE(CliCommand::Parse(c.words, cmd, error)) << c.words[0] << ": " << error;
        EXPECT_EQ(cmd.kind, c.kind) << c.words[0];
        EXPECT_EQ(cmd.paths, c.paths) << c.words[0];
        EXPECT_EQ(cmd.bAll, c.all) << c.words[0];
        EXPECT_EQ(cmd.bRecursive, c.recursive) << c.words[0];
        EXPECT_EQ(cmd.bParents, c.parents) << c.words[0];
    }
}

TEST(CliCommandTest, RefusesBadCommands)
{
    // Refused: an empty list, unknown names (matching is case-sensitive, so LS fails), too few or
    // too many paths, unknown flags such as ls -l and mkdir -q, mkdir -p without a path, and an
    // empty path.
    const Words bad[] = {
        {},
        {"dir"},
        {"LS"},
        {"ls", "a", "b"},
        {"ls", "-l"},
        {"get", "only-one"},
        {"put", "a", "b", "c"},
        {"mkdir", "-p"},
        {"mkdir", "-q", "d"},
        {"rm"},
        {"mv", "a"},
        {"exists"},
        {"rm", ""},
    };
    for (const Words& words : bad) {
        CliCommand cmd;
        std::string error;
        EXPECT_FALSE(CliCommand::Parse(words, cmd, error)) << (words.empty() ? "(empty)" : words[0]);
        EXPECT_FALSE(error.empty());
    }
}

// Names are sorted by byte value, so the capital A of Alpha comes before the lower-case m and z;
// folders get no marker, and the counters in the document are not printed.
TEST(CliListingTest, FlatListingIsOneSortedNamePerLine)
{
    const std::string doc =
        R"({"member":[{"type":0,"gid":0,"uid":0,"size":3,"modify":1,"name":"zeta"},)"
        R"({"type":1,"gid":0,"uid":0,"size":4096,"modify":1,"name":"Alpha"},)"
        R"({"type":0,"gid":0,"uid":0,"size":0,"modify":1,"name":"my file"}],)"
        R"("rootpath":"/d","filecnt":2,"subdircnt":1,"dirsize":3})";
    std::string out, error;
    ASSERT_TRUE(CliListing::Format(parsed(doc), false, out, error)) << error;
    EXPECT_EQ(out, "Alpha\nmy file\nzeta\n");
}

// Trace: the top section is headed by rootpath as given plus ":", and sub-paths are joined with
// "/"; because "/r/" already ends in a slash, they become "/r/empty" and "/r/sub/deep". An empty
// folder still gets a header with no lines under it, sections are separated by one blank line, and
// no blank line follows the last one.
TEST(CliListingTest, RecursiveListingPrintsSectionsLikeLsR)
{
    const std::string doc = R"({"member":[)"
                            R"({"type":1,"name":"sub","member":[{"type":0,"name":"x"},)"
                            R"({"type":1,"name":"deep","member":[{"type":0,"name":"y"}]}]},)"
                            R"({"type":0,"name":"a"},)"
                            R"({"type":1,"name":"empty","member":[]}],)"
                            R"("rootpath":"/r/","filecnt":3,"subdircnt":3,"dirsize":0})";
    std::string out, error;
    ASSERT_TRUE(CliListing::Format(parsed(doc), true, out, error)) << error;
    EXPECT_EQ(out, "/r/:\na\nempty\nsub\n\n/r/empty:\n\n/r/sub:\ndeep\nx\n\n/r/sub/deep:\ny\n");
}

TEST(CliListingTest, RefusesDocumentsThatAreNoListing)
{
    // Refused, each with an error: an empty text, a top-level array, no member key, member as an
    // object, an entry without a name, a name that is not a string, and a document missing its
    // closing brace.
    for (const char* doc : {"", "[1]", "{\"rootpath\":\"/\"}", "{\"member\":{}}", "{\"member\":[{\"size\":1}]}",
                            "{\"member\":[{\"name\":5}]}", "{\"member\":[{\"name\":\"a\"}]"}) {
        std::string out, error;
        EXPECT_FALSE(CliListing::Format(parsed(doc), false, out, error)) << doc;
        EXPECT_FALSE(error.empty()) << doc;
    }
}

// The reference order is std::sort on std::string, which compares bytes as unsigned char: "-10"
// comes before "-2", a name comes before any longer name that begins with it, the zero byte is
// compared like any other byte, and 0xff sorts last.
TEST(CliListingTest, NamesSortInByteOrderAlsoWhenTheyShareLongBeginnings)
{
    // Equal first sixteen bytes, prefixes of each other, bytes above 0x7f, a zero byte.
    std::vector<std::string> names = {"abcdefghijklmnop-2", "abcdefghijklmnop-10", "abcdefghijklmnop",
                                      "abcdefghijklmno",    "abcdefghijklmnopq",   std::string("ab\0c", 4),
                                      "ab",                 "\xff",                "\xc3\xa9t\xc3\xa9",
                                      "a",                  "",                    "B",
                                      std::string(40, 'x') + "1", std::string(40, 'x') + "0"};
    std::string out;
    // FormatNames takes views only, so the strings in names must stay alive and unchanged until it
    // returns.
    CliListing::FormatNames(std::vector<std::string_view>(names.begin(), names.end()), out);
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string& name : names)
        expected += name + "\n";
    EXPECT_EQ(out, expected);
}

// ForTerminal turns each control byte (C0 bytes, DEL, and the two-byte encodings of U+0080 to
// U+009F) into one "?", leaves printable multi-byte text as it is, and passes a lone lead byte at
// the end through unchanged.
TEST(CliListingTest, OnATerminalControlCharactersInNamesShowAsQuestionMarks)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"red\x1b[31mtext", "red?[31mtext"},                // an escape sequence
        {"title\x1b]0;owned\x07", "title?]0;owned?"},         // window title, ended by BEL
        {"two\nlines\rback\ttab", "two?lines?back?tab"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        {"c1 csi \xc2\x9b" "2J", "c1 csi ?2J"},               // U+009B, the one-byte CSI
        {"\xc2\x80\xc2\x9f", "??"},
        {"nbsp\xc2\xa0" "caf\xc3\xa9 \xe5\x90\x8d", "nbsp\xc2\xa0" "caf\xc3\xa9 \xe5\x90\x8d"}, // printable: kept
        {"ends in a lead byte \xc2", "ends in a lead byte \xc2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CliSafeText::ForTerminal(c.text), c.shown) << c.text;

    // Each name stays on one line on a terminal; a file or a pipe gets the exact names.
    const std::vector<std::string> names = {"b\nfake", "a\x1b[2J"};
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::string terminal, piped;
    // The third argument asks for terminal output; left out, the names are written exactly as they
    // are.
    CliListing::FormatNames(views, terminal, true);
    CliListing::FormatNames(views, piped);
    EXPECT_EQ(terminal, "a?[2J\nb?fake\n");
    // Sorting uses the raw names, so a\x1b[2J still comes before b\nfake, and in piped output the
    // newline inside the second name splits it across two lines.
    EXPECT_EQ(piped, "a\x1b[2J\nb\nfake\n");
    // The JSON escapes turn into a carriage return, a newline and an escape byte in both the names
    // and rootpath, so section headers are cleaned in the same way as the entries.
    const std::string doc = R"({"member":[{"type":1,"name":"d\r","member":[{"type":0,"name":"x\u001b"}]}],)"
                            R"("rootpath":"/r\n","filecnt":1,"subdircnt":1,"dirsize":0})";
    std::string out, error;
    ASSERT_TRUE(CliListing::Format(parsed(doc), true, out, error, true)) << error;
    EXPECT_EQ(out, "/r?:\nd?\n\n/r?/d?:\nx?\n");
}

// A listing event as the engine sends it, around an "info" text.
std::string listingEvent(const std::string& info, const std::string& itemId = "ABCDEFGHIJKLMNOP")
{
    // Only info and itemid vary between events; the other fields stay the same in every event
    // these tests build.
    return R"({"info":)" + info + R"(,"cmd":2,"workevt":1,"status":0,"itemid":")" + itemId +
           R"(","errcode":"0","errmsg":"/d Req Remote Dir Success!"})";
}

TEST(CliListingNamesTest, ReadsTheTopFolderNamesAsTheDocumentWouldGiveThem)
{
    const std::string info =
        R"({"member":[{"type":0,"gid":0,"uid":0,"size":3,"modify":1,"name":"zeta"},)"
        R"({"type":1,"gid":0,"uid":0,"name":"sub","member":[{"type":0,"name":"inner"},{"name":"deeper","member":[]}]},)"
        R"({"type":0,"gid":0,"uid":0,"name":"qu\"ote\\back\tslash\u0001"},)"
        R"({"type":0,"gid":0,"uid":0,"name":"caf\u00e9 \u540d"},)"
        R"({"type":2,"gid":0,"uid":0,"size":0,"modify":1,"name":"Alpha"},{"name":""}],)"
        R"("rootpath":"/d","filecnt":4,"subdircnt":1,"dirsize":3})";
    CliListingNames names;
    // Read takes a C string, so the temporary from listingEvent lives until the end of this full
    // expression, which is long enough.
    ASSERT_TRUE(names.Read(listingEvent(info).c_str()));
    EXPECT_EQ(names.itemId(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(names.error(), "");
    EXPECT_EQ(names.Names(), (std::vector<std::string_view>{"zeta", "sub", "qu\"ote\\back\tslash\x01",
                                                             "caf\xc3\xa9 \xe5\x90\x8d", "Alpha", ""}));
    std::string fromNames, fromDocument, error;
    CliListing::FormatNames(names.Names(), fromNames);
    ASSERT_TRUE(CliListing::Format(parsed(info), false, fromDocument, error)) << error;
    // Both paths must give the same text; the empty name sorts first, which is why the expected
    // output begins with a bare newline.
    EXPECT_EQ(fromNames, fromDocument);
    EXPECT_EQ(fromNames, "\nAlpha\ncaf\xc3\xa9 \xe5\x90\x8d\nqu\"ote\\back\tslash\x01\nsub\nzeta\n");

    // An empty folder.
    ASSERT_TRUE(names.Read(listingEvent(R"({"member":[],"rootpath":"/","filecnt":0,"subdircnt":0,"dirsize":0})").c_str()));
    EXPECT_TRUE(names.Names().empty());
    EXPECT_EQ(names.error(), "");
}

// Two kinds of failure are told apart. Read returns false when the text is no listing event at
// all: not JSON, no info object, no rootpath inside info, no itemid, or text with its first brace
// cut off. It returns true but records an error when the event is sound but its entries cannot all
// be listed.
TEST(CliListingNamesTest, TellsTextsThatAreNoListingEventFromListingsThatAreNotWhole)
{
    // No listing event at all: nothing to give to a command.
    for (const std::string& text : {std::string(), std::string("[1]"), std::string("{\"itemid\":\"A\"}"),
                                   std::string("{\"info\":{\"member\":[]},\"itemid\":\"A\"}"),
                                   std::string("{\"info\":[],\"itemid\":\"A\"}"),
                                   std::string("{\"info\":{\"member\":[],\"rootpath\":\"/\"}}"),
                                   listingEvent(R"({"member":[],"rootpath":"/"})").substr(1)}) {
        CliListingNames names;
        EXPECT_FALSE(names.Read(text.c_str())) << text;
    }
    // A listing event whose entries cannot all be listed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"rootpath":"/"})", "the listing has no member array"},
        {R"({"member":{},"rootpath":"/"})", "the listing has no member array"},
        {R"({"member":[{"size":1}],"rootpath":"/"})", "a listing entry has no name"},
        {R"({"member":[{"name":"a"},{"name":5}],"rootpath":"/"})", "a listing entry has no name"},
        {R"({"member":["a"],"rootpath":"/"})", "a listing entry has no name"},
        {R"({"member":[["a"]],"rootpath":"/"})", "a listing entry has no name"},
        {R"({"member":[{"member":[{"name":"x"}]}],"rootpath":"/"})", "a listing entry has no name"},
    };
    for (const auto& [info, reason] : cases) {
        CliListingNames names;
        // The item id is still read, so the caller can tell which request the error belongs to.
        ASSERT_TRUE(names.Read(listingEvent(info, "X").c_str())) << info;
        EXPECT_EQ(names.itemId(), "X") << info;
        EXPECT_EQ(names.error(), reason) << info;
    }
}

// Worked numbers: 1536 / 1024 = 1.5 KiB; 512 MiB of 1 GiB is 50%, and 512 MiB over 2.0 seconds is
// 256.0 MiB/s. The percent takes a three-wide field after two blanks, so 50 gets one extra blank
// and 100 none.
TEST(CliProgressTest, LineShowsBytesPercentAndRate)
{
    EXPECT_EQ(CliProgress::FormatBytes(0), "0 B");
    EXPECT_EQ(CliProgress::FormatBytes(1023), "1023 B");
    EXPECT_EQ(CliProgress::FormatBytes(1536), "1.5 KiB");
    EXPECT_EQ(CliProgress::FormatBytes(5ull << 30), "5.0 GiB");
    EXPECT_EQ(CliProgress::Line("f", 512ull << 20, 1ull << 30, 2.0), "f  512.0 MiB / 1.0 GiB   50%  256.0 MiB/s");
    // Counts beyond 4 GiB keep their full width.
    EXPECT_EQ(CliProgress::Line("f", 6ull << 30, 6ull << 30, 0), "f  6.0 GiB / 6.0 GiB  100%");
    // With a total of 0 there is no percent and no total, only the bytes done.
    EXPECT_EQ(CliProgress::Line("f", 10, 0, 0), "f  10 B");
}

} // namespace
