/*
 * Runs the SFTP client against a scriptable server that injects faults, and checks that each fault
 * ends the affected command in a reported failure or skip, never in a false success. Each test
 * opens a named session with openNamed and tells m_server which fault to produce. The fault can be
 * dropping the link after some bytes, refusing operations, adding entries to listings, delaying
 * replies or limiting channels. The test then issues requests. finish waits for a request's end
 * and returns that item's events, and outcomes keeps the result events that the checks compare.
 */
#include "SftpFiles.h"
#include "SftpAsyncSshTest.h"
#include "tests/fixtures/AsyncSshServer.h"

#include <libssh2.h>

#include <set>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// Sessions to the scriptable server; each fault gets a session of its own, since most
// of them leave the connection unusable.
class SftpFaultsTest : public SftpAsyncSshTest {
protected:
    ::testing::AssertionResult openNamed(const QXString& name)
    {
        return open(name, m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev);
    }
    // Uses EXPECT instead of ASSERT, so a missing end event is recorded and the item's events
    // gathered so far are still returned.
    std::vector<SftpEvent> finish(const QXString& id)
    {
        EXPECT_FALSE(id.IsEmpty());
        EXPECT_TRUE(m_ev.waitEnd(id.ToUtf8())) << "no end event";
        return m_ev.forItem(id.ToUtf8());
    }
    // Keeps only evt 1 events whose status is 0 or 1; the tests treat these as the per-item
    // results, with 0 for success and 1 for failure.
    static std::vector<SftpEvent> outcomes(const std::vector<SftpEvent>& events)
    {
        std::vector<SftpEvent> out;
        for (const SftpEvent& e : events)
            if (e.evt == 1 && (e.status == 0 || e.status == 1))
                out.push_back(e);
        return out;
    }

    // One recorder receives the events of every session a test opens; forItem separates them by
    // item id.
    EventRecorder m_ev;
};

} // namespace

TEST_F(SftpFaultsTest, ConnectionDroppedMidTransferIsAFailureNeverASuccess)
{
    // Both files are 2,000,000 bytes and are written with different third arguments (3 and 4), so
    // a drop after 500,000 bytes hits each transfer about a quarter of the way through.
    writeRandomFile((m_dir / "up").string(), 2'000'000, 3);
    writeRandomFile(m_server->root() + "/down", 2'000'000, 4);
    struct Case {
        const char* what;
        std::function<QXString()> request;
        const char* code;
    } cases[] = {
        {"upload", [&] { return m_client->uploadFile(u"u", QXString((m_dir / "up").string()), u"/up"); }, "-7"},
        {"download", [&] { return m_client->downloadFile(u"d", QXString((m_dir / "down").string()), u"/down"); }, "-8"},
    };
    // The download's target holds a file already: a failed download leaves it as it was.
    writeFile(m_dir / "down", "precious");
    for (const Case& c : cases) {
        // The session name is the first letter of the case's label, matching the name its request
        // lambda uses.
        const QXString name = c.what[0] == 'u' ? u"u" : u"d";
        ASSERT_TRUE(openNamed(name)) << c.what;
        // The drop is armed only after the session is open.
        ASSERT_TRUE(m_server->DropAfterBytes(500'000));
        const std::vector<SftpEvent> events = finish(c.request());
        const std::vector<SftpEvent> results = outcomes(events);
        // Exactly one result is allowed, and it must be a failure with the case's code: -7 for the
        // upload, -8 for the download.
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].status, 1) << c.what;
        EXPECT_EQ(results[0].errcode(), c.code) << c.what << ": " << results[0].json;
        EXPECT_EQ(events.back().status, 1) << c.what;
        m_client->disconnectSession(name);
    }
    EXPECT_EQ(readFile(m_dir / "down"), "precious");
    // rfind with start position 0 tests for the prefix: no entry left in m_dir may start with
    // ".qxsftp-".
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_NE(e.path().filename().string().rfind(".qxsftp-", 0), 0u) << "left behind: " << e.path();
}

TEST_F(SftpFaultsTest, RefusedImmediateCommandsGiveAFailureEvent)
{
    ASSERT_TRUE(openNamed(u"s"));
    writeFile(m_server->root() + "/f", "f");
    // From here the server refuses these three operations, so each immediate command below must
    // report the refusal instead of succeeding.
    ASSERT_TRUE(m_server->Refuse({"rename", "remove", "mkdir"}));
    struct Case {
        const char* what;
        std::function<bool()> call;
        int cmd;
        std::string text;
    } cases[] = {
        {"rename", [&] { return m_client->renameRemote(u"s", u"/f", u"/g"); }, 6, "/f File Rename Failed!! (permission denied)"},
        {"remove", [&] { return m_client->deleteRemoteFile(u"s", u"/f"); }, 7, "/f File Delete Failed!! (permission denied)"},
        {"mkdir", [&] { return m_client->makeRemoteDir(u"s", u"/d"); }, 10, "/d Remote Dir Make Failed!! (permission denied)"},
    };
    for (const Case& c : cases) {
        const size_t mark = m_ev.size();
        EXPECT_FALSE(c.call()) << c.what;
        // The event count is checked right after the call returns, so the failure event must
        // arrive synchronously, exactly one per call.
        ASSERT_EQ(m_ev.size(), mark + 1) << c.what;
        const SftpEvent e = m_ev.all().back();
        EXPECT_EQ(e.cmd, c.cmd);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.evt, 255);
        EXPECT_EQ(e.errmsg(), c.text);
        EXPECT_NE(e.errcode(), "0");
    }
    // The refused remove left the file in place.
    EXPECT_TRUE(fs::exists(m_server->root() + "/f"));
}

TEST_F(SftpFaultsTest, NamesThatAreNotOneEntryAreReportedAndSkippedAndOthersKeptAsSent)
{
    ASSERT_TRUE(openNamed(u"s"));
    const std::string dir = m_server->NewScratchDir();
    const std::string disk = m_server->root() + dir;
    writeFile(disk + "/plain", "p");
    fs::create_directories(disk + "/sub");
    writeFile(disk + "/sub/inner", "i");
    // The empty name comes first: a listing that took it for the end would miss the rest.
    // "loop/.." names the folder itself: descending into it never ends.
    ASSERT_TRUE(m_server->ExtraEntries(dir, {"", "a/b", "../../etc/passwd", "blank  ", "blank", "quote\"back\\slash"},
                                       {"loop/..", "../up"}));
    const std::vector<SftpEvent> events = finish(m_client->reqRemoteDir(u"s", QXString(dir), true, true));
    const std::vector<SftpEvent> results = outcomes(events);
    ASSERT_FALSE(results.empty());
    const SftpEvent& done = results.back();
    ASSERT_EQ(done.status, 0) << done.json;
    std::set<std::string> names;
    for (const Json::Value& m : done.parsed["info"]["member"]) {
        names.insert(m["name"].asString());
        if (m["name"].asString() == "sub") {
            // Only a folder the client descended into has a member array, so this also shows that
            // sub was listed recursively.
            ASSERT_EQ(m["member"].size(), 3u) << ". .. inner";
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "plain", "sub", "blank  ", "blank", "quote\"back\\slash"}));
    std::set<std::string> skipped;
    // Every result except the last must be a -11 skip report; the last is the listing itself.
    for (size_t i = 0; i + 1 < results.size(); ++i) {
        EXPECT_EQ(results[i].status, 1);
        EXPECT_EQ(results[i].errcode(), "-11") << results[i].json;
        skipped.insert(results[i].errmsg());
    }
    std::set<std::string> expected;
    for (const char* n : {"", "a/b", "../../etc/passwd", "loop/..", "../up"})
        expected.insert("Unsafe name from the server skipped!! (\"" + std::string(n) + "\" in " + dir + ")");
    EXPECT_EQ(skipped, expected);
    // Files: plain inner "blank  " blank quote..; folders: sub and the . and .. of both.
    EXPECT_EQ(done.parsed["info"]["filecnt"].asInt64(), 5);
    EXPECT_EQ(done.parsed["info"]["subdircnt"].asInt64(), 5);
    EXPECT_EQ(events.back().status, 0);
}

TEST_F(SftpFaultsTest, TreeDeleteNeverRemovesOutsideTheFolder)
{
    ASSERT_TRUE(openNamed(u"s"));
    const std::string dir = m_server->NewScratchDir();
    const std::string disk = m_server->root() + dir;
    fs::create_directories(disk + "/t");
    writeFile(disk + "/t/f", "f");
    writeFile(disk + "/victim", "v");
    fs::create_directories(disk + "/other");
    writeFile(disk + "/other/keep", "k");
    // Inside t, the server also lists a file "../victim", an empty name and a folder "../other"; a
    // delete that followed them would remove files beside t.
    ASSERT_TRUE(m_server->ExtraEntries(dir + "/t", {"../victim", ""}, {"../other"}));
    const std::vector<SftpEvent> events = finish(m_client->deleteRemoteDir(u"s", QXString(dir + "/t")));
    EXPECT_TRUE(fs::exists(disk + "/victim"));
    EXPECT_TRUE(fs::exists(disk + "/other/keep"));
    EXPECT_FALSE(fs::exists(disk + "/t/f")) << "the folder's own entries still go";
    std::set<std::string> skipped;
    for (const SftpEvent& e : events)
        if (e.evt == 1 && e.errcode() == "-11")
            skipped.insert(e.errmsg());
    // One skip report for each of the three unsafe names, while the delete itself still ends in
    // success.
    EXPECT_EQ(skipped.size(), 3u);
    EXPECT_TRUE(skipped.count("Unsafe name from the server skipped!! (\"../victim\" in " + dir + "/t)"));
    EXPECT_EQ(outcomes(events).back().errmsg(), dir + "/t Delete Remote Dir Success!");
}

TEST_F(SftpFaultsTest, RecursionStopsAtTheDepthLimitAndSaysWhere)
{
    ASSERT_TRUE(openNamed(u"s"));
    const std::string dir = m_server->NewScratchDir();
    std::string deep = m_server->root() + dir;
    std::string deepRemote = dir;
    // Builds 260 nested folders named d on disk. deepRemote stops at 256 levels, which is the path
    // of the first folder the client must not descend into.
    for (int i = 0; i < 260; ++i) {
        deep += "/d";
        if (i < 256)
            deepRemote += "/d";
    }
    fs::create_directories(deep);
    writeFile(deep + "/bottom", "b");

    const std::vector<SftpEvent> events = finish(m_client->reqRemoteDir(u"s", QXString(dir), true, false));
    const std::vector<SftpEvent> results = outcomes(events);
    // Exactly two results: the -12 report naming that path, then the successful listing.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].errcode(), "-12");
    EXPECT_EQ(results[0].errmsg(), "Folder too deep, not descended into!! (" + deepRemote + ")");
    ASSERT_EQ(results[1].status, 0);
    int levels = 0;
    // Follows the first member at each level and counts the levels that have a member array, which
    // gives how deep the listing reaches.
    for (const Json::Value* level = &results[1].parsed["info"]; level->isMember("member"); ++levels)
        level = &(*level)["member"][0];
    EXPECT_EQ(levels, 256) << "the listed folder and 255 below it";

    // The tree delete hits the same limit, reports the same path and leaves everything below it,
    // including the bottom file, in place.
    const std::vector<SftpEvent> deleted = finish(m_client->deleteRemoteDir(u"s", QXString(dir)));
    bool reported = false;
    for (const SftpEvent& e : deleted)
        reported |= e.errcode() == "-12" && e.errmsg() == "Folder too deep, not descended into!! (" + deepRemote + ")";
    EXPECT_TRUE(reported);
    EXPECT_TRUE(fs::exists(deep + "/bottom"));
}

TEST_F(SftpFaultsTest, ServerSlowerThanTheLimitFailsTheCommandInsteadOfHanging)
{
    // A 700 ms limit on waiting without progress, against a server that delays each reply by 3 s.
    m_settings.noProgressTimeoutMs = 700;
    remakeClient();
    writeRandomFile((m_dir / "up").string(), 100'000, 5);
    struct Case {
        const char* what;
        std::function<QXString(const QXString&)> request;
        std::string code;
    } cases[] = {
        {"list", [&](const QXString& n) { return m_client->reqRemoteDir(n, u"/", false, false); },
         std::to_string(LIBSSH2_ERROR_TIMEOUT)},
        {"upload", [&](const QXString& n) { return m_client->uploadFile(n, QXString((m_dir / "up").string()), u"/up"); },
         "-10"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QXString name = QXString::Format(u"slow%d", i++);
        // Replies are made prompt again before each open, so the connect and login are not slowed
        // by the previous case's delay; the slow replies start only once the session is ready.
        ASSERT_TRUE(m_server->Delay(0));
        ASSERT_TRUE(openNamed(name)) << c.what;
        ASSERT_TRUE(m_server->Delay(3.0));
        const auto start = std::chrono::steady_clock::now();
        // The listing fails with the libssh2 timeout code and the upload with -10; both must end
        // well within 10 s.
        const std::vector<SftpEvent> events = finish(c.request(name));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::vector<SftpEvent> results = outcomes(events);
        ASSERT_FALSE(results.empty()) << c.what;
        EXPECT_EQ(results.back().status, 1) << c.what;
        EXPECT_EQ(results.back().errcode(), c.code) << c.what << ": " << results.back().json;
        EXPECT_LT(took, 10.0) << c.what;
        m_client->disconnectSession(name);
    }
}

TEST_F(SftpFaultsTest, FolderThatCannotBeReadToItsEndFailsTheListing)
{
    ASSERT_TRUE(openNamed(u"s"));
    writeFile(m_server->root() + "/plain", "p");
    // A name longer than any file system allows: libssh2 cannot take the entry.
    ASSERT_TRUE(m_server->ExtraEntries("/", {std::string(9000, 'n')}));
    const std::vector<SftpEvent> events = finish(m_client->reqRemoteDir(u"s", u"/", false, false));
    const std::vector<SftpEvent> results = outcomes(events);
    // The listing must fail with the buffer error instead of returning the entries read before the
    // bad one.
    ASSERT_EQ(results.size(), 1u) << "a failure and no short success";
    EXPECT_EQ(results[0].status, 1);
    EXPECT_EQ(results[0].errcode(), std::to_string(LIBSSH2_ERROR_BUFFER_TOO_SMALL)) << results[0].json;
    EXPECT_EQ(results[0].errmsg(), "Unable to read dir with SFTP");
    EXPECT_EQ(events.back().status, 1);
}

TEST_F(SftpFaultsTest, FoldersExistAndAreMadeOnAServerThatDoesNotOpenThemAsFiles)
{
    ASSERT_TRUE(openNamed(u"s"));
    const std::string dir = m_server->NewScratchDir();
    const std::string disk = m_server->root() + dir;
    writeFile(disk + "/file", "f");
    // existsRemotePath must tell a folder, a file and a missing path apart on this server.
    EXPECT_TRUE(m_client->existsRemotePath(u"s", QXString(dir)));
    EXPECT_TRUE(m_client->existsRemotePath(u"s", QXString(dir + "/file")));
    EXPECT_FALSE(m_client->existsRemotePath(u"s", QXString(dir + "/none")));

    // makeRemoteDirs creates every missing level, and it reports success again when the whole path
    // already exists.
    EXPECT_TRUE(m_client->makeRemoteDirs(u"s", QXString(dir + "/a/b/c")));
    EXPECT_TRUE(fs::is_directory(disk + "/a/b/c"));
    EXPECT_TRUE(m_client->makeRemoteDirs(u"s", QXString(dir + "/a/b/c"))) << "already there";
    // A file in the way, or a server that makes nothing: the path is not a folder.
    EXPECT_FALSE(m_client->makeRemoteDirs(u"s", QXString(dir + "/file/x")));
    EXPECT_FALSE(m_client->makeRemoteDirs(u"s", QXString(dir + "/file")));
    ASSERT_TRUE(m_server->Refuse({"mkdir"}));
    // With mkdir refused the call fails, and the refusal leaves no partial folder behind.
    EXPECT_FALSE(m_client->makeRemoteDirs(u"s", QXString(dir + "/d/e")));
    EXPECT_FALSE(fs::exists(disk + "/d"));
}

TEST_F(SftpFaultsTest, ServerGrantingOneSessionChannelStillRunsFourTransfersAndAListingAtOnce)
{
    // The workers' own channels are refused: they share the session's channel, one
    // operation at a time, and every byte still arrives where it belongs.
    ASSERT_TRUE(m_server->MaxSessions(1));
    ASSERT_TRUE(openNamed(u"s"));
    // The sizes cover an empty file, one byte, 4096 bytes and a large odd size; each file gets its
    // own third argument, 40 plus its index.
    const uint64_t sizes[] = {0, 1, 4096, 3'000'017};
    fs::create_directories(m_server->root() + "/m");
    std::vector<QXString> ids;
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        writeRandomFile((m_dir / name).string(), sizes[i], 40 + static_cast<unsigned>(i));
        // All four uploads and the recursive listing are queued without waiting, so they are in
        // flight together over the one channel the server allows.
        ids.push_back(m_client->uploadFile(u"s", QXString((m_dir / name).string()), QXString("/m/" + name)));
    }
    ids.push_back(m_client->reqRemoteDir(u"s", u"/m", true, false));
    for (const QXString& id : ids) {
        const std::vector<SftpEvent> done = finish(id);
        ASSERT_FALSE(outcomes(done).empty()) << id.ToUtf8();
        for (const SftpEvent& e : outcomes(done))
            EXPECT_EQ(e.status, 0) << e.json;
        EXPECT_EQ(done.back().status, 0) << done.back().json;
    }
    ids.clear();
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        // The downloads go to new local names ("back" plus the name), so the round trip can be
        // compared with the originals.
        ids.push_back(m_client->downloadFile(u"s", QXString((m_dir / ("back" + name)).string()), QXString("/m/" + name)));
    }
    for (const QXString& id : ids)
        EXPECT_EQ(outcomes(finish(id)).at(0).status, 0) << id.ToUtf8();
    for (size_t i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i);
        // Each file must match both the copy on the server and the copy downloaded back, and the
        // session must still be logged in at the end.
        EXPECT_TRUE(sameContent((m_dir / name).string(), m_server->root() + "/m/" + name)) << name;
        EXPECT_TRUE(sameContent((m_dir / name).string(), (m_dir / ("back" + name)).string())) << name;
    }
    EXPECT_TRUE(m_client->isLoggedIn(u"s"));
}
