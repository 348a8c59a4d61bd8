#include "SftpFiles.h"
#include "SftpTestBase.h"
#include "tests/fixtures/SshdServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// A logged-in session "s" to the OpenSSH server and a folder of the test user's that
// is the same path locally and remotely.
class SftpCommandsTest : public SftpTest {
protected:
    void SetUp() override
    {
        SftpTest::SetUp();
        QX_REQUIRE_SSHD(sshd);
        m_sshd = &sshd;
        ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), m_ev));
        m_work = sshd.NewScratchDir();
        m_local = m_dir / "local";
        fs::create_directories(m_local);
    }
    void TearDown() override
    {
        m_client.reset();
        std::error_code ec;
        if (!m_work.empty())
            fs::remove_all(m_work, ec);
        SftpTest::TearDown();
    }

    // The events of one queued command once it has ended.
    std::vector<SftpEvent> finish(const QXString& id)
    {
        EXPECT_FALSE(id.IsEmpty());
        EXPECT_TRUE(m_ev.waitEnd(id.ToUtf8())) << "no end event for " << id.ToUtf8();
        return m_ev.forItem(id.ToUtf8());
    }
    // The outcome: the last process event that is not progress.
    static SftpEvent outcome(const std::vector<SftpEvent>& events)
    {
        SftpEvent out;
        for (const SftpEvent& e : events)
            if (e.evt == 1 && (e.status == 0 || e.status == 1))
                out = e;
        return out;
    }
    static Json::Value names(const Json::Value& members)
    {
        Json::Value out(Json::objectValue);
        for (const Json::Value& m : members)
            out[m["name"].asString()] = m;
        return out;
    }
    QXString remote(const std::string& name) const { return QXString(m_work + "/" + name); }
    std::string local(const std::string& name) const { return (m_local / name).string(); }

    SshdServer* m_sshd = nullptr;
    EventRecorder m_ev;
    std::string m_work;
    fs::path m_local;
};

} // namespace

TEST_F(SftpCommandsTest, EveryQueuedCommandGivesOneStartAndOneEndWhateverItsOutcome)
{
    writeRandomFile(local("up.bin"), 600000, 1);
    writeFile(m_work + "/down.txt", "download me");
    fs::create_directories(m_work + "/tree/a");
    writeFile(m_work + "/tree/a/f", "x");
    m_sshd->GiveToUser(m_work);

    struct Case {
        const char* what;
        QXString id;
        int cmd;
        int endStatus;
        int outcomeCode;
    };
    std::vector<Case> cases = {
        {"list", m_client->reqRemoteDir(u"s", QXString(m_work), true, false), 2, 0, 0},
        {"list missing", m_client->reqRemoteDir(u"s", remote("none"), false, false), 2, 1, -31},
        {"upload", m_client->uploadFile(u"s", QXString(local("up.bin")), remote("up.bin")), 3, 0, 0},
        {"upload missing local", m_client->uploadFile(u"s", QXString(local("none")), remote("x")), 3, 1, -2},
        {"download", m_client->downloadFile(u"s", QXString(local("down.txt")), remote("down.txt")), 4, 0, 0},
        {"download missing", m_client->downloadFile(u"s", QXString(local("d2")), remote("none")), 4, 1, -3},
        {"copy", m_client->copyRemoteFile(u"s", remote("down.txt"), remote("copy.txt")), 8, 0, 0},
        {"copy missing", m_client->copyRemoteFile(u"s", remote("none"), remote("c2")), 8, 1, -3},
        {"tree delete", m_client->deleteRemoteDir(u"s", remote("tree")), 11, 0, 0},
        {"tree delete missing", m_client->deleteRemoteDir(u"s", remote("none")), 11, 0, -99},
    };
    for (const Case& c : cases) {
        const std::vector<SftpEvent> events = finish(c.id);
        ASSERT_GE(events.size(), 3u) << c.what;
        EXPECT_EQ(events.front().evt, 0) << c.what;
        EXPECT_EQ(events.front().json, "{\"cmd\":" + std::to_string(c.cmd) +
                                           ",\"errcode\":\"0\",\"errmsg\":\"\",\"itemid\":\"" + c.id.ToUtf8() +
                                           "\",\"status\":0,\"workevt\":0}\n");
        EXPECT_EQ(events.back().evt, 2) << c.what;
        EXPECT_EQ(events.back().status, c.endStatus) << c.what;
        int starts = 0, ends = 0;
        for (const SftpEvent& e : events) {
            starts += e.evt == 0;
            ends += e.evt == 2;
            EXPECT_EQ(e.cmd, c.cmd) << c.what;
            for (const char* member : {"cmd", "errcode", "errmsg", "itemid", "status", "workevt"})
                EXPECT_TRUE(e.parsed.isMember(member)) << c.what << " lacks " << member << ": " << e.json;
            const bool listingOutcome = c.cmd == 2 && e.evt == 1 && e.status == 0;
            EXPECT_EQ(e.json.back() == '\n', !listingOutcome) << c.what << ": " << e.json;
            const bool mayHaveInfo = (e.evt == 1 && e.status >= 5) || listingOutcome || (c.cmd == 11 && e.evt == 1);
            if (!mayHaveInfo) {
                EXPECT_FALSE(e.parsed.isMember("info")) << c.what << ": " << e.json;
            }
        }
        EXPECT_EQ(starts, 1) << c.what;
        EXPECT_EQ(ends, 1) << c.what;
        EXPECT_EQ(std::stoi(outcome(events).errcode()), c.outcomeCode) << c.what << ": " << outcome(events).json;
    }
    EXPECT_TRUE(sameContent(local("up.bin"), m_work + "/up.bin"));
    EXPECT_EQ(readFile(local("down.txt")), "download me");
    EXPECT_EQ(readFile(m_work + "/copy.txt"), "download me");
    EXPECT_FALSE(fs::exists(m_work + "/tree"));
}

TEST_F(SftpCommandsTest, ListingCountsHidesDotNamesAndDescends)
{
    writeFile(m_work + "/a.txt", "abc");
    writeFile(m_work + "/.hidden", "hidden");
    writeFile(m_work + "/trail  ", "t");
    fs::create_directories(m_work + "/sub/.hid");
    writeFile(m_work + "/sub/b.bin", "12345");
    writeFile(m_work + "/sub/.hid/h", "hh");
    writeSparseFile(m_work + "/big.img", 5ULL << 30);
    m_sshd->GiveToUser(m_work);
    const uint64_t big = 5ULL << 30;

    // Flat, no flags.
    std::vector<SftpEvent> events = finish(m_client->reqRemoteDir(u"s", QXString(m_work), false, false));
    SftpEvent done = outcome(events);
    ASSERT_EQ(done.status, 0) << done.json;
    EXPECT_EQ(done.json.rfind("{\"info\":{\"member\":[", 0), 0u) << done.json;
    EXPECT_NE(done.json.find("],\"rootpath\":\"" + m_work + "\",\"filecnt\":3,\"subdircnt\":1,\"dirsize\":" +
                             std::to_string(big + 4) + "},\"cmd\":2,\"workevt\":1,\"status\":0,\"itemid\":\""),
              std::string::npos)
        << done.json;
    EXPECT_NE(done.json.find("\"errcode\":\"0\",\"errmsg\":\"" + m_work + " Req Remote Dir Success!\"}"),
              std::string::npos);
    Json::Value byName = names(done.parsed["info"]["member"]);
    EXPECT_EQ(byName.getMemberNames(), (std::vector<std::string>{"a.txt", "big.img", "sub", "trail  "}));
    EXPECT_EQ(byName["big.img"]["size"].asUInt64(), big);
    EXPECT_EQ(byName["sub"]["type"].asInt(), 1);
    EXPECT_EQ(byName["a.txt"]["type"].asInt(), 0);
    EXPECT_GT(byName["a.txt"]["modify"].asUInt(), 1600000000u);
    EXPECT_FALSE(byName["sub"].isMember("member"));
    EXPECT_NE(done.json.find("{\"type\":0,\"gid\":"), std::string::npos) << "entry members in their order";

    // Recursive with dot names: "." and ".." count as folders but are never descended
    // into; hidden folders are.
    events = finish(m_client->reqRemoteDir(u"s", QXString(m_work), true, true));
    done = outcome(events);
    ASSERT_EQ(done.status, 0);
    byName = names(done.parsed["info"]["member"]);
    ASSERT_TRUE(byName.isMember(".") && byName.isMember("..") && byName.isMember(".hidden"));
    EXPECT_EQ(byName["."]["type"].asInt(), 1);
    EXPECT_FALSE(byName["."].isMember("member"));
    const Json::Value sub = names(byName["sub"]["member"]);
    EXPECT_TRUE(sub.isMember("b.bin") && sub.isMember(".hid") && sub.isMember("."));
    EXPECT_TRUE(names(sub[".hid"]["member"]).isMember("h"));
    // Files: a.txt .hidden "trail  " big.img b.bin h; folders: sub . .., sub's . .. .hid
    // and .hid's . ..
    EXPECT_EQ(done.parsed["info"]["filecnt"].asInt64(), 6);
    EXPECT_EQ(done.parsed["info"]["subdircnt"].asInt64(), 8);
    EXPECT_EQ(done.parsed["info"]["dirsize"].asUInt64(), big + 3 + 6 + 1 + 5 + 2);

    // Recursive without dot names.
    done = outcome(finish(m_client->reqRemoteDir(u"s", QXString(m_work), true, false)));
    EXPECT_EQ(done.parsed["info"]["filecnt"].asInt64(), 4);
    EXPECT_EQ(done.parsed["info"]["subdircnt"].asInt64(), 1);
    EXPECT_EQ(names(names(done.parsed["info"]["member"])["sub"]["member"]).getMemberNames(),
              (std::vector<std::string>{"b.bin"}));
}

// OpenSSH answers a directory read with at most 100 names, so these folders take many
// reads each, and the sub-folders are listed while their parent has names left over.
TEST_F(SftpCommandsTest, ListingOfFoldersOfManyReadsHasEveryEntryOnceInTheServersOrder)
{
    const std::vector<std::string> odd = {"quote\"back\\slash", "tab\tand\x01", "caf\xc3\xa9 \xe5\x90\x8d", "trail  ",
                                          std::string(250, 'L'), ".dot"};
    for (int i = 0; i < 2300; ++i)
        writeFile(m_work + "/f" + std::to_string(i) + (i % 97 == 0 ? odd[(i / 97) % odd.size()] : ""),
                  std::string(static_cast<size_t>(i % 13), 'x'));
    for (int d = 0; d < 12; ++d) {
        const std::string sub = m_work + "/d" + std::to_string(d);
        fs::create_directory(sub);
        for (int i = 0; i < 150 + d; ++i)
            writeFile(sub + "/g" + std::to_string(i), std::string(static_cast<size_t>(d), 'y'));
    }
    m_sshd->GiveToUser(m_work);

    // What the listing must hold, in the order the server reads the folders.
    struct Expected {
        std::vector<std::string> names;
        int64_t files = 0, dirs = 0, bytes = 0;
    };
    auto expect = [](const std::string& dir, bool dots, Expected& out) {
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (!dots && name[0] == '.')
                continue;
            out.names.push_back(name);
            if (e.is_directory()) {
                ++out.dirs;
            } else {
                ++out.files;
                out.bytes += static_cast<int64_t>(e.file_size());
            }
        }
    };
    auto listed = [](const Json::Value& members) {
        std::vector<std::string> out;
        for (const Json::Value& m : members)
            out.push_back(m["name"].asString());
        return out;
    };

    for (const bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "flat");
        Expected top;
        expect(m_work, false, top);
        const SftpEvent done = outcome(finish(m_client->reqRemoteDir(u"s", QXString(m_work), recursive, false)));
        ASSERT_EQ(done.status, 0) << done.json.substr(0, 300);
        const Json::Value& info = done.parsed["info"];
        EXPECT_EQ(listed(info["member"]), top.names);
        int64_t files = top.files, dirs = top.dirs, bytes = top.bytes;
        for (const Json::Value& m : info["member"]) {
            const std::string name = m["name"].asString();
            const fs::path path = fs::path(m_work) / name;
            ASSERT_TRUE(fs::exists(path)) << name;
            EXPECT_EQ(m["type"].asInt(), fs::is_directory(path) ? 1 : 0) << name;
            if (!fs::is_directory(path)) {
                EXPECT_EQ(m["size"].asUInt64(), fs::file_size(path)) << name;
                EXPECT_FALSE(m.isMember("member")) << name;
                continue;
            }
            EXPECT_EQ(m.isMember("member"), recursive) << name;
            if (!recursive)
                continue;
            Expected sub;
            expect(path.string(), false, sub);
            EXPECT_EQ(listed(m["member"]), sub.names) << name;
            files += sub.files;
            dirs += sub.dirs;
            bytes += sub.bytes;
        }
        EXPECT_EQ(info["filecnt"].asInt64(), files);
        EXPECT_EQ(info["subdircnt"].asInt64(), dirs);
        EXPECT_EQ(info["dirsize"].asInt64(), bytes);
        EXPECT_EQ(info["rootpath"].asString(), m_work);
    }
}

TEST_F(SftpCommandsTest, UploadAndDownloadReportProgressPerStepAndEndEqual)
{
    // Empty files: success without progress.
    writeFile(local("empty"), "");
    std::vector<SftpEvent> events = finish(m_client->uploadFile(u"s", QXString(local("empty")), remote("empty")));
    EXPECT_EQ(outcome(events).errmsg(), m_work + "/empty File Upload Success!");
    EXPECT_EQ(events.size(), 3u) << "start, outcome, end";
    EXPECT_TRUE(fs::exists(m_work + "/empty") && fs::file_size(m_work + "/empty") == 0);
    events = finish(m_client->downloadFile(u"s", QXString(local("empty2")), remote("empty")));
    EXPECT_EQ(outcome(events).errmsg(), m_work + "/empty File Download Success!");
    EXPECT_EQ(events.size(), 3u);
    EXPECT_TRUE(fs::exists(local("empty2")) && fs::file_size(local("empty2")) == 0);

    // Progress rises in whole steps of 256000 bytes, at most one event a step, and ends
    // at the size. Sizes: two steps and a bit, and one that slides the upload buffer
    // (twice the server's 2 MiB window) several times; neither is a multiple of a write
    // request (30000), a step or a read (1 MiB).
    const auto checkProgress = [](const std::vector<SftpEvent>& evs, int status, const char* member, uint64_t size) {
        std::vector<uint64_t> marks;
        for (const SftpEvent& e : evs)
            if (e.status == status) {
                marks.push_back(std::stoull(e.parsed["info"][member].asString()));
                EXPECT_EQ(e.parsed["info"]["total"].asString(), std::to_string(size));
            }
        ASSERT_FALSE(marks.empty());
        EXPECT_EQ(marks.back(), size);
        EXPECT_LE(marks.size(), size / 256000 + 1);
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_TRUE(i == 0 || marks[i] > marks[i - 1]) << member << " " << marks[i];
            EXPECT_TRUE(i + 1 == marks.size() || marks[i] % 256000 == 0) << member << " " << marks[i];
        }
    };
    for (const uint64_t size : {uint64_t{2 * 256000 + 1000}, uint64_t{9 * 1024 * 1024 + 12345}}) {
        SCOPED_TRACE(size);
        writeRandomFile(local("three"), size, 7);
        events = finish(m_client->uploadFile(u"s", QXString(local("three")), remote("three")));
        EXPECT_EQ(outcome(events).status, 0);
        checkProgress(events, 5, "send", size);
        EXPECT_TRUE(sameContent(local("three"), m_work + "/three"));

        events = finish(m_client->downloadFile(u"s", QXString(local("three.back")), remote("three")));
        EXPECT_EQ(outcome(events).status, 0);
        checkProgress(events, 6, "recv", size);
        EXPECT_TRUE(sameContent(local("three"), local("three.back")));
    }

    // An upload over a longer remote file leaves it equal, not with the old tail.
    writeRandomFile(m_work + "/long", 10 * 1024 * 1024, 9);
    m_sshd->GiveToUser(m_work + "/long");
    EXPECT_EQ(outcome(finish(m_client->uploadFile(u"s", QXString(local("three")), remote("long")))).status, 0);
    EXPECT_TRUE(sameContent(local("three"), m_work + "/long"));
}

TEST_F(SftpCommandsTest, DownloadFailuresLoseNoLocalData)
{
    // A missing local folder fails before the server is asked: -2 even for a missing file.
    SftpEvent done = outcome(finish(m_client->downloadFile(u"s", QXString(local("no/such/dir/f")), remote("none"))));
    EXPECT_EQ(done.errcode(), "-2");
    EXPECT_EQ(done.errmsg(), "Local file is not accessible!!");

    // A remote file that does not open leaves an existing local file as it was, and
    // leaves no empty file behind where there was none.
    writeFile(local("keep"), "precious");
    done = outcome(finish(m_client->downloadFile(u"s", QXString(local("keep")), remote("none"))));
    EXPECT_EQ(done.errcode(), "-3");
    EXPECT_EQ(readFile(local("keep")), "precious");
    done = outcome(finish(m_client->downloadFile(u"s", QXString(local("fresh")), remote("none"))));
    EXPECT_EQ(done.errcode(), "-3");
    EXPECT_FALSE(fs::exists(local("fresh")));
}

TEST_F(SftpCommandsTest, UploadOfAnythingButAFileFailsAndLeavesTheRemoteFileAlone)
{
    writeFile(m_work + "/target", "remote data");
    m_sshd->GiveToUser(m_work);
    const std::string fifo = local("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(local("folder"));
    for (const std::string& source : {local("folder"), fifo, std::string("/dev/zero")}) {
        const SftpEvent done = outcome(finish(m_client->uploadFile(u"s", QXString(source), remote("target"))));
        EXPECT_EQ(done.errcode(), "-2") << source;
        EXPECT_EQ(done.errmsg(), "Local file is not accessible!!") << source;
        EXPECT_EQ(readFile(m_work + "/target"), "remote data") << source;
    }
}

TEST_F(SftpCommandsTest, DownloadReplacesItsTargetOnlyWhenWhole)
{
    const auto noPartFiles = [&] {
        for (const auto& e : fs::directory_iterator(m_local))
            if (e.path().filename().string().rfind(".qxsftp-", 0) == 0)
                return false;
        return true;
    };
    writeFile(m_work + "/new.txt", "new content");
    m_sshd->GiveToUser(m_work);

    // The replaced file keeps its permissions.
    writeFile(local("private"), "old");
    fs::permissions(local("private"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(outcome(finish(m_client->downloadFile(u"s", QXString(local("private")), remote("new.txt")))).status, 0);
    EXPECT_EQ(readFile(local("private")), "new content");
    EXPECT_EQ(fs::status(local("private")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A link stays a link; the file it leads to is replaced.
    writeFile(local("real"), "old");
    fs::create_symlink("real", local("link"));
    EXPECT_EQ(outcome(finish(m_client->downloadFile(u"s", QXString(local("link")), remote("new.txt")))).status, 0);
    EXPECT_TRUE(fs::is_symlink(local("link")));
    EXPECT_EQ(readFile(local("real")), "new content");

    // A folder is no target.
    fs::create_directories(local("dir"));
    EXPECT_EQ(outcome(finish(m_client->downloadFile(u"s", QXString(local("dir")), remote("new.txt")))).errcode(), "-2");
    EXPECT_TRUE(fs::is_directory(local("dir")));

    // Cancelled midway: the old file as it was, nothing left beside it.
    writeSparseFile(m_work + "/gig", 1ULL << 30);
    m_sshd->GiveToUser(m_work + "/gig");
    writeFile(local("keep"), "precious");
    std::atomic<bool> cancelled{false};
    m_ev.setHook([&](const SftpEvent& e) {
        if (e.status == 6 && !cancelled.exchange(true))
            m_client->cancelWorkItem(u"s", QXString(e.itemId()));
    });
    const SftpEvent done = outcome(finish(m_client->downloadFile(u"s", QXString(local("keep")), remote("gig"))));
    m_ev.setHook(nullptr);
    EXPECT_EQ(done.errcode(), "-4");
    EXPECT_EQ(readFile(local("keep")), "precious");
    EXPECT_TRUE(noPartFiles());
}

TEST_F(SftpCommandsTest, ImmediateCommandsReportOneEventEach)
{
    writeFile(m_work + "/f", "f");
    m_sshd->GiveToUser(m_work + "/f");
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        int cmd;
        std::string json; // exact, or a prefix when it ends in '*'
    } cases[] = {
        {"rename", [&] { return m_client->renameRemote(u"s", remote("f"), remote("g")); }, true, 6,
         "{\"errcode\":\"0\",\"errmsg\":\"" + m_work + "/f File Rename Success!\"}\n"},
        {"rename missing", [&] { return m_client->renameRemote(u"s", remote("f"), remote("h")); }, false, 6,
         "{\"errcode\":\"-31\",\"errmsg\":\"" + m_work + "/f File Rename Failed!! (no such file or directory)\"}\n"},
        {"mkdir", [&] { return m_client->makeRemoteDir(u"s", remote("d")); }, true, 10,
         "{\"errcode\":\"0\",\"errmsg\":\"" + m_work + "/d Remote Dir Make Success!\"}\n"},
        {"mkdir again", [&] { return m_client->makeRemoteDir(u"s", remote("d")); }, false, 10,
         "{\"errcode\":\"-31\",\"errmsg\":\"" + m_work + "/d Remote Dir Make Failed!! *"},
        {"delete", [&] { return m_client->deleteRemoteFile(u"s", remote("g")); }, true, 7,
         "{\"errcode\":\"0\",\"errmsg\":\"" + m_work + "/g File Delete Success!\"}\n"},
        {"delete missing", [&] { return m_client->deleteRemoteFile(u"s", remote("g")); }, false, 7,
         "{\"errcode\":\"-31\",\"errmsg\":\"" + m_work + "/g File Delete Failed!! (no such file or directory)\"}\n"},
    };
    for (const Case& c : cases) {
        const size_t mark = m_ev.size();
        EXPECT_EQ(c.call(), c.result) << c.what;
        const std::vector<SftpEvent> all = m_ev.all();
        ASSERT_EQ(all.size(), mark + 1) << c.what;
        const SftpEvent& e = all.back();
        EXPECT_EQ(e.cmd, c.cmd) << c.what;
        EXPECT_EQ(e.evt, 255) << c.what;
        EXPECT_EQ(e.status, c.result ? 0 : 1) << c.what;
        if (c.json.back() == '*') {
            EXPECT_EQ(e.json.rfind(c.json.substr(0, c.json.size() - 1), 0), 0u) << c.what << ": " << e.json;
        } else {
            EXPECT_EQ(e.json, c.json) << c.what;
        }
    }
    EXPECT_TRUE(m_client->existsRemotePath(u"s", remote("d")));
    EXPECT_FALSE(m_client->existsRemotePath(u"s", remote("g")));

    // A whole path: the first level exists, the next two are made in order.
    const size_t mark = m_ev.size();
    EXPECT_TRUE(m_client->makeRemoteDirs(u"s", remote("d/e/f")));
    EXPECT_TRUE(fs::is_directory(m_work + "/d/e/f"));
    std::vector<std::string> made;
    for (size_t i = mark; i < m_ev.size(); ++i)
        made.push_back(m_ev.all()[i].errmsg());
    EXPECT_EQ(made, (std::vector<std::string>{m_work + "/d/e Remote Dir Make Success!",
                                              m_work + "/d/e/f Remote Dir Make Success!"}));

    // A relative path makes its first level too (relative to the login folder).
    const std::string rel = fs::path(m_work).filename().string() + "/r1/r2";
    EXPECT_TRUE(m_client->makeRemoteDirs(u"s", QXString(rel)));
    EXPECT_TRUE(fs::is_directory(m_work + "/r1/r2"));
}

TEST_F(SftpCommandsTest, TreeDeleteLeavesHiddenFoldersAndReportsWhatStays)
{
    fs::create_directories(m_work + "/t1/.keep");
    fs::create_directories(m_work + "/t1/sub");
    writeFile(m_work + "/t1/a", "a");
    writeFile(m_work + "/t1/sub/b", "b");
    fs::create_directories(m_work + "/t2/locked");
    writeFile(m_work + "/t2/x", "x");
    writeFile(m_work + "/t2/locked/y", "y");
    m_sshd->GiveToUser(m_work);
    // A folder the user may not change: its file cannot be removed.
    ASSERT_EQ(::chown((m_work + "/t2/locked").c_str(), 0, 0), 0);

    std::vector<SftpEvent> events = finish(m_client->deleteRemoteDir(u"s", remote("t1")));
    SftpEvent done = outcome(events);
    EXPECT_EQ(done.errmsg(), m_work + "/t1 Delete Remote Dir Success!");
    EXPECT_EQ(done.json.find("\"info\":{}"), done.json.find("\"info\"")) << done.json;
    EXPECT_EQ(events.back().status, 0);
    EXPECT_TRUE(fs::exists(m_work + "/t1/.keep"));
    EXPECT_FALSE(fs::exists(m_work + "/t1/a"));
    EXPECT_FALSE(fs::exists(m_work + "/t1/sub"));
    bool reported = false;
    for (const SftpEvent& e : events)
        reported |= e.status == 1 && e.errmsg() == "Directory deletion failed!! (" + m_work + "/t1)";
    EXPECT_TRUE(reported) << "the folder that stays is reported";

    events = finish(m_client->deleteRemoteDir(u"s", remote("t2")));
    std::vector<std::string> failures;
    for (const SftpEvent& e : events)
        if (e.evt == 1 && e.status == 1)
            failures.push_back(e.errcode() + " " + e.errmsg());
    EXPECT_EQ(failures, (std::vector<std::string>{"-2 File deletion failed!! (" + m_work + "/t2/locked/y)"}));
    EXPECT_EQ(outcome(events).status, 0);
    EXPECT_EQ(events.back().status, 0);
    EXPECT_FALSE(fs::exists(m_work + "/t2/x"));
    EXPECT_TRUE(fs::exists(m_work + "/t2/locked/y"));
}

TEST_F(SftpCommandsTest, FourTransfersAtOnceWithAListingInBetween)
{
    std::vector<QXString> ids;
    for (int i = 0; i < 4; ++i) {
        writeRandomFile(local("p" + std::to_string(i)), 8'000'000 + static_cast<uint64_t>(i) * 1000, 100 + i);
        ids.push_back(m_client->uploadFile(u"s", QXString(local("p" + std::to_string(i))), remote("p" + std::to_string(i))));
    }
    const QXString listing = m_client->reqRemoteDir(u"s", QXString(m_work), false, false);
    for (const QXString& id : ids) {
        const SftpEvent done = outcome(finish(id));
        EXPECT_EQ(done.status, 0) << done.json;
    }
    EXPECT_EQ(outcome(finish(listing)).status, 0);
    ids.clear();
    for (int i = 0; i < 4; ++i)
        ids.push_back(m_client->downloadFile(u"s", QXString(local("q" + std::to_string(i))), remote("p" + std::to_string(i))));
    for (const QXString& id : ids)
        EXPECT_EQ(outcome(finish(id)).status, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sameContent(local("p" + std::to_string(i)), m_work + "/p" + std::to_string(i))) << i;
        EXPECT_TRUE(sameContent(local("p" + std::to_string(i)), local("q" + std::to_string(i)))) << i;
    }
}

TEST_F(SftpCommandsTest, CancelStopsARunningUploadWithinAChunkAndAQueuedItemStillStartsAndEnds)
{
    writeSparseFile(local("gig"), 1ULL << 30);
    std::atomic<int> progressAfterCancel{0};
    std::atomic<bool> cancelled{false};
    m_ev.setHook([&](const SftpEvent& e) {
        if (e.status != 5)
            return;
        if (cancelled) {
            ++progressAfterCancel;
        } else if (!cancelled.exchange(true)) {
            EXPECT_TRUE(m_client->cancelWorkItem(u"s", QXString(e.itemId())));
        }
    });
    std::vector<SftpEvent> events = finish(m_client->uploadFile(u"s", QXString(local("gig")), remote("gig")));
    m_ev.setHook(nullptr);
    SftpEvent done = outcome(events);
    EXPECT_EQ(done.errcode(), "-4");
    EXPECT_EQ(done.errmsg(), "SFTP Canceled by user!!");
    EXPECT_EQ(events.back().status, 1);
    EXPECT_LE(progressAfterCancel.load(), 1);
    EXPECT_LT(fs::file_size(m_work + "/gig"), 1ULL << 30);

    // Four long uploads hold the workers; a fifth request waits and is cancelled there.
    std::vector<QXString> busy;
    for (int i = 0; i < 4; ++i)
        busy.push_back(m_client->uploadFile(u"s", QXString(local("gig")), remote("busy" + std::to_string(i))));
    const QXString waiting = m_client->reqRemoteDir(u"s", QXString(m_work), false, false);
    EXPECT_TRUE(m_client->cancelWorkItem(u"s", waiting));
    // The waiting item reports when a worker takes it: free the workers first, so the
    // check does not depend on how fast four 1 GiB uploads run on a busy machine.
    for (const QXString& id : busy)
        m_client->cancelWorkItem(u"s", id);
    for (const QXString& id : busy)
        finish(id);
    events = finish(waiting);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].evt, 0);
    EXPECT_EQ(events[1].errcode(), "-4");
    EXPECT_EQ(events[2].evt, 2);
    EXPECT_EQ(events[2].status, 1);
    EXPECT_FALSE(m_client->cancelWorkItem(u"s", waiting)) << "an ended item is gone";
}

TEST_F(SftpCommandsTest, DisconnectingDuringFourLongTransfersEndsThemCleanly)
{
    writeSparseFile(local("gig"), 1ULL << 30);
    std::vector<QXString> ids;
    for (int i = 0; i < 6; ++i)
        ids.push_back(m_client->uploadFile(u"s", QXString(local("gig")), remote("g" + std::to_string(i))));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(m_ev.waitFor([&](const SftpEvent& e) { return e.status == 5 && e.itemId() == ids[i].ToUtf8(); }));
    m_client->disconnectSession(u"s");
    EXPECT_FALSE(m_client->hasSession(u"s"));
    for (int i = 0; i < 4; ++i) {
        const std::vector<SftpEvent> events = m_ev.forItem(ids[i].ToUtf8());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().evt, 2) << "a running transfer ends before the session goes";
        EXPECT_EQ(events.back().status, 1);
    }
    for (int i = 4; i < 6; ++i)
        EXPECT_TRUE(m_ev.forItem(ids[i].ToUtf8()).empty()) << "queued items are dropped without events";
}
