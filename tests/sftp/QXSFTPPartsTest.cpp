/*
 * Tests downloads and uploads that the client splits into parts over an extra helper connection
 * when a file is big enough, with the parts threshold set here to 1 MiB. SftpPartsTest runs
 * against the scriptable server and counts the connections in its log to tell whether a helper was
 * made or reused. It also uses the server's fault switches (dropped bytes, slow replies, a new
 * host key, refused passwords, another version string) to check the failure paths. Transfers go
 * through finish, which waits for the item's end event and returns the item's events; outcomes
 * picks out the result events, and expectWholeFileProgress checks the progress events.
 * SftpPartsSshdTest does one round trip over three connections against OpenSSH's server.
 */
#include "SftpFiles.h"
#include "SftpAsyncSshTest.h"
#include "tests/fixtures/AsyncSshServer.h"
#include "tests/fixtures/SshdServer.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576 bytes, so kBigSize is 5,255,225.
constexpr uint64_t kThreshold = 1 << 20;
// Not a multiple of a read, a progress step or a part.
constexpr uint64_t kBigSize = 5 * kThreshold + 12345;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Steps past each match by its length, so matches are counted without overlap.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Keeps evt 1 events with status 0 or 1; the tests expect exactly one such event per item.
std::vector<SftpEvent> outcomes(const std::vector<SftpEvent>& events)
{
    std::vector<SftpEvent> out;
    for (const SftpEvent& e : events)
        if (e.evt == 1 && (e.status == 0 || e.status == 1))
            out.push_back(e);
    return out;
}

// Big downloads against the scriptable server, which logs every connection it accepts
// and can drop the helper connection alone; a small threshold keeps the files small.
class SftpPartsTest : public SftpAsyncSshTest {
protected:
    void SetUp() override
    {
        SftpAsyncSshTest::SetUp();
        // If the base setup skipped or failed, the default settings are left as they are.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_settings.partsThresholdBytes = kThreshold;
        remakeClient();
    }
    // Counts every connection the server has accepted since it started; the tests compare this
    // against a count taken after login.
    size_t connectionsSeen() const { return countOf(m_server->logText(), "Accepted SSH client connection"); }
    // An empty id is reported as a failure but still waited on.
    std::vector<SftpEvent> finish(const QXString& id)
    {
        EXPECT_FALSE(id.IsEmpty());
        EXPECT_TRUE(m_ev.waitEnd(id.ToUtf8())) << "no end event";
        return m_ev.forItem(id.ToUtf8());
    }
    bool noPartFiles() const
    {
        // rfind with position 0 is a starts-with test for the ".qxsftp-" prefix.
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().rfind(".qxsftp-", 0) == 0)
                return false;
        return true;
    }
    // Downloads the server's file name to the local file name; the item's events.
    std::vector<SftpEvent> download(const std::string& name)
    {
        // Uses the same name on both ends: the local file is m_dir/name and the remote one is
        // /name.
        return finish(m_client->downloadFile(u"s", QXString((m_dir / name).string()), QXString("/" + name)));
    }

    // Shared by every session a test opens, including the second session "t".
    EventRecorder m_ev;
};

// One stream of progress for the whole file: rising, bounded in number, ending at the size.
void expectWholeFileProgress(const std::vector<SftpEvent>& events, uint64_t size)
{
    // Looks only at status-6 events. recv must rise strictly, total must equal size, and the last
    // recv must reach size, so having no such event at all fails the check. For kBigSize, count
    // may be at most 5,255,225 / 256,000 + 1 = 21.
    uint64_t last = 0;
    size_t count = 0;
    for (const SftpEvent& e : events) {
        if (e.status != 6)
            continue;
        ++count;
        const uint64_t recv = std::stoull(e.parsed["info"]["recv"].asString());
        EXPECT_GT(recv, last);
        EXPECT_EQ(e.parsed["info"]["total"].asString(), std::to_string(size));
        last = recv;
    }
    EXPECT_EQ(last, size);
    EXPECT_LE(count, size / 256000 + 1);
}

} // namespace

// Cases run in order, and newConnections counts from login. A second 1 for big2 therefore means
// the helper made for big was reused.
TEST_F(SftpPartsTest, BigDownloadUsesOneHelperConnectionKeptForTheNextAndArrivesWhole)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const size_t afterLogin = connectionsSeen();
    struct Case {
        const char* name;
        uint64_t size;
        size_t newConnections; // from the start of the test
    } cases[] = {
        {"small", kThreshold - 1, 0}, // below the threshold: the session's connection alone
        {"big", kBigSize, 1},         // the helper is made
        {"big2", kBigSize + 7, 1},    // and used again
    };
    // The first big one replaces a file already there.
    writeFile(m_dir / "big", "old");
    for (const Case& c : cases) {
        // Seeding with the size gives each file different content.
        writeRandomFile(m_server->root() + "/" + c.name, c.size, static_cast<unsigned>(c.size));
        const std::vector<SftpEvent> events = download(c.name);
        const std::vector<SftpEvent> results = outcomes(events);
        ASSERT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0].status, 0) << c.name << ": " << results[0].json;
        EXPECT_TRUE(sameContent(m_server->root() + "/" + c.name, (m_dir / c.name).string())) << c.name;
        expectWholeFileProgress(events, c.size);
        EXPECT_EQ(connectionsSeen() - afterLogin, c.newConnections) << c.name;
    }
    EXPECT_TRUE(noPartFiles());
}

// With the connections setting at 1, a big download must not add any connection to the server's
// log.
TEST_F(SftpPartsTest, OneConnectionSettingNeverOpensAnother)
{
    m_settings.connections = 1;
    remakeClient();
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const size_t afterLogin = connectionsSeen();
    writeRandomFile(m_server->root() + "/big", kBigSize, 11);
    const std::vector<SftpEvent> results = outcomes(download("big"));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0) << results[0].json;
    EXPECT_TRUE(sameContent(m_server->root() + "/big", (m_dir / "big").string()));
    EXPECT_EQ(connectionsSeen(), afterLogin);
}

// The helper is dropped one megabyte into its part of a 4,194,307-byte file. The download must
// fail with errcode -8, keep the local "precious" file and leave no part files behind; a second
// download must then make a new helper and succeed.
TEST_F(SftpPartsTest, HelperDroppedMidwayFailsTheFileAndKeepsTheOldTarget)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    writeRandomFile(m_server->root() + "/big", 4 * kThreshold + 3, 12);
    writeFile(m_dir / "big", "precious");
    // Only the helper, made after this, is cut, a megabyte into its part.
    ASSERT_TRUE(m_server->DropAfterBytes(1'000'000, true));
    const std::vector<SftpEvent> events = download("big");
    const std::vector<SftpEvent> results = outcomes(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 1);
    EXPECT_EQ(results[0].errcode(), "-8") << results[0].json;
    // The item's last event also carries status 1.
    EXPECT_EQ(events.back().status, 1);
    EXPECT_EQ(readFile(m_dir / "big"), "precious");
    EXPECT_TRUE(noPartFiles());
    EXPECT_NE(m_server->logText().find("dropping connection after"), std::string::npos);

    // The broken helper is not used again: the next download makes a new one and succeeds.
    const std::vector<SftpEvent> again = outcomes(download("big"));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].status, 0) << again[0].json;
    EXPECT_TRUE(sameContent(m_server->root() + "/big", (m_dir / "big").string()));
}

// A big upload must succeed over exactly one new connection, with send progress rising strictly up
// to kBigSize. It must fully replace a remote file twice as long. Then, on a new session whose
// helper is dropped, the upload must fail with errcode -7.
TEST_F(SftpPartsTest, BigUploadGoesInPartsOverTheHelperAndAFailedPartFailsIt)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const size_t afterLogin = connectionsSeen();
    const std::string src = (m_dir / "src").string();
    const std::string remote = m_server->root() + "/up";
    writeRandomFile(src, kBigSize, 16);
    // A longer file already there must not keep its tail.
    writeRandomFile(remote, 2 * kBigSize, 17);
    // Both sessions upload the same source to /up.
    auto upload = [&](const QXString& session) { return finish(m_client->uploadFile(session, QXString(src), u"/up")); };
    const std::vector<SftpEvent> events = upload(u"s");
    const std::vector<SftpEvent> results = outcomes(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0) << results[0].json;
    EXPECT_TRUE(sameContent(src, remote));
    EXPECT_EQ(connectionsSeen() - afterLogin, 1u);
    uint64_t last = 0;
    for (const SftpEvent& e : events) {
        if (e.status != 5)
            continue;
        const uint64_t sent = std::stoull(e.parsed["info"]["send"].asString());
        EXPECT_GT(sent, last);
        EXPECT_EQ(e.parsed["info"]["total"].asString(), std::to_string(kBigSize));
        last = sent;
    }
    EXPECT_EQ(last, kBigSize);

    // A new session's helper cut a megabyte into its part: the upload fails, never a success.
    ASSERT_TRUE(open(u"t", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    ASSERT_TRUE(m_server->DropAfterBytes(1'000'000, true));
    const std::vector<SftpEvent> cut = outcomes(upload(u"t"));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].status, 1);
    EXPECT_EQ(cut[0].errcode(), "-7") << cut[0].json;
}

// With a different server version string, the upload stays on the session's connection. The
// download of the same file still adds exactly one helper connection.
TEST_F(SftpPartsTest, UploadToAServerNotKnownToWriteAtOffsetsStaysOnOneConnection)
{
    // Such a server may be a gateway that stores files only front to back.
    ASSERT_TRUE(m_server->ServerVersion("OtherSSH_1.0"));
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const size_t afterLogin = connectionsSeen();
    const std::string src = (m_dir / "src").string();
    writeRandomFile(src, kBigSize, 18);
    const std::vector<SftpEvent> up = outcomes(finish(m_client->uploadFile(u"s", QXString(src), u"/up")));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].status, 0) << up[0].json;
    EXPECT_TRUE(sameContent(src, m_server->root() + "/up"));
    EXPECT_EQ(connectionsSeen(), afterLogin);
    // Reading it back in parts needs nothing of the server but reads.
    const std::vector<SftpEvent> down = outcomes(download("up"));
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].status, 0) << down[0].json;
    EXPECT_TRUE(sameContent(src, (m_dir / "up").string()));
    EXPECT_EQ(connectionsSeen(), afterLogin + 1);
}

// The remote file is replaced while the download is held between its own open and the helper's
// open. The result must match the original bytes, even though the replacement is 1000 bytes
// longer.
TEST_F(SftpPartsTest, FileReplacedBeforeTheHelperOpensItIsFetchedWholeFromTheFirstOpen)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const std::string remote = m_server->root() + "/big";
    writeRandomFile(remote, kBigSize, 19);
    const std::string original = (m_dir / "original").string();
    fs::copy_file(remote, original);
    // The helper is made here, so that later it opens the file at once.
    ASSERT_EQ(outcomes(download("big")).size(), 1u);
    // Slow replies hold the download between its own open and the helper's; the file is
    // replaced in between.
    ASSERT_TRUE(m_server->Delay(0.3));
    const QXString id = m_client->downloadFile(u"s", QXString((m_dir / "big").string()), u"/big");
    ASSERT_TRUE(m_ev.waitFor([&](const SftpEvent& e) { return e.itemId() == id.ToUtf8() && e.evt == 0; }));
    // Waits 600 ms, twice the per-reply delay, after the start event before replacing the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    writeRandomFile(remote + ".new", kBigSize + 1000, 20);
    // rename swaps the path atomically, so a handle that was already open keeps reading the
    // original file while a new open sees the replacement.
    fs::rename(remote + ".new", remote);
    ASSERT_TRUE(m_server->Delay(0));
    const std::vector<SftpEvent> results = outcomes(finish(id));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, 0) << results[0].json;
    EXPECT_TRUE(sameContent(original, (m_dir / "big").string()));
}

// For each helper login fault (a changed host key, or password login refused), the download must
// still succeed on the session's own connection, with progress forming one whole-file stream.
TEST_F(SftpPartsTest, HelperThatCannotLogInLeavesTheWholeFileToTheSessionsConnection)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    writeRandomFile(m_server->root() + "/big", kBigSize, 13);
    struct Case {
        const char* what;
        std::function<bool()> fault;
    } cases[] = {
        {"the server's key changed", [&] { return m_server->NewHostKey(); }},
        {"the password is refused", [&] { return m_server->AuthMode("publickey"); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_server->Reset());
        ASSERT_TRUE(c.fault()) << c.what;
        // Removes the previous case's download, so sameContent checks only this run.
        fs::remove(m_dir / "big");
        const std::vector<SftpEvent> events = download("big");
        const std::vector<SftpEvent> results = outcomes(events);
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].status, 0) << c.what << ": " << results[0].json;
        EXPECT_TRUE(sameContent(m_server->root() + "/big", (m_dir / "big").string())) << c.what;
        expectWholeFileProgress(events, kBigSize);
    }
}

// A 25,165,829-byte download is cancelled once 2,097,152 bytes have arrived. It must end within 5
// s with errcode -4, having made exactly one helper, keeping the old local file and leaving no
// part files.
TEST_F(SftpPartsTest, CancelStopsBothPartsPromptlyAndKeepsTheOldTarget)
{
    ASSERT_TRUE(open(u"s", m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev));
    const size_t afterLogin = connectionsSeen();
    writeRandomFile(m_server->root() + "/big", 24 * kThreshold + 5, 14);
    writeFile(m_dir / "big", "precious");
    // Slow replies keep both parts busy when the cancel comes.
    ASSERT_TRUE(m_server->Delay(0.02));
    std::atomic<bool> cancelled{false};
    // Written by the hook on the delivery thread and read only after download has returned.
    std::chrono::steady_clock::time_point cancelledAt;
    m_ev.setHook([&](const SftpEvent& e) {
        if (e.status == 6 && std::stoull(e.parsed["info"]["recv"].asString()) >= 2 * kThreshold &&
            !cancelled.exchange(true)) {
            cancelledAt = std::chrono::steady_clock::now();
            m_client->cancelWorkItem(u"s", QXString(e.itemId()));
        }
    });
    const std::vector<SftpEvent> events = download("big");
    const auto ended = std::chrono::steady_clock::now();
    m_ev.setHook(nullptr);
    ASSERT_TRUE(cancelled.load());
    const std::vector<SftpEvent> results = outcomes(events);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].errcode(), "-4") << results[0].json;
    EXPECT_LT(ended - cancelledAt, std::chrono::seconds(5));
    EXPECT_EQ(connectionsSeen() - afterLogin, 1u);
    EXPECT_EQ(readFile(m_dir / "big"), "precious");
    EXPECT_TRUE(noPartFiles());
}

// Both ways against OpenSSH's server, with a file spread over three connections.
class SftpPartsSshdTest : public SftpTest {
protected:
    // Three connections and the 1 MiB threshold apply to the rebuilt client.
    void SetUp() override
    {
        SftpTest::SetUp();
        m_settings.partsThresholdBytes = kThreshold;
        m_settings.connections = 3;
        remakeClient();
    }
};

// Uploads 7,340,033 bytes into a fresh scratch directory and downloads them back, and checks both
// copies against the source and the download's progress as one stream.
TEST_F(SftpPartsSshdTest, ThreeConnectionsRoundTripEqual)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));
    const std::string work = sshd.NewScratchDir();
    const uint64_t size = 7 * kThreshold + 1;
    const std::string src = (m_dir / "src").string();
    const std::string back = (m_dir / "back").string();
    writeRandomFile(src, size, 15);
    auto run = [&](const QXString& id) {
        EXPECT_TRUE(ev.waitEnd(id.ToUtf8()));
        return ev.forItem(id.ToUtf8());
    };
    const auto up = outcomes(run(m_client->uploadFile(u"s", QXString(src), QXString(work + "/f"))));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].status, 0) << up[0].json;
    EXPECT_TRUE(sameContent(src, work + "/f"));
    const std::vector<SftpEvent> events = run(m_client->downloadFile(u"s", QXString(back), QXString(work + "/f")));
    const auto down = outcomes(events);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].status, 0) << down[0].json;
    EXPECT_TRUE(sameContent(src, back));
    expectWholeFileProgress(events, size);
}
