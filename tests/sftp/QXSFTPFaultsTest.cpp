#include "SftpFiles.h"
#include "SftpTestBase.h"
#include "tests/fixtures/AsyncSshServer.h"

#include <libssh2.h>

#include <set>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

// Sessions to the scriptable server; each fault gets a session of its own, since most
// of them leave the connection unusable.
class SftpFaultsTest : public SftpTest {
protected:
    void SetUp() override
    {
        SftpTest::SetUp();
        QX_REQUIRE_ASYNCSSH(server);
        m_server = &server;
        ASSERT_TRUE(server.Reset());
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_server)
            m_server->Reset();
        SftpTest::TearDown();
    }
    ::testing::AssertionResult openNamed(const QXString& name)
    {
        return open(name, m_server->host(), m_server->port(), m_server->user(), m_server->password(), m_ev);
    }
    std::vector<SftpEvent> finish(const QXString& id)
    {
        EXPECT_FALSE(id.IsEmpty());
        EXPECT_TRUE(m_ev.waitEnd(id.ToUtf8())) << "no end event";
        return m_ev.forItem(id.ToUtf8());
    }
    static std::vector<SftpEvent> outcomes(const std::vector<SftpEvent>& events)
    {
        std::vector<SftpEvent> out;
        for (const SftpEvent& e : events)
            if (e.evt == 1 && (e.status == 0 || e.status == 1))
                out.push_back(e);
        return out;
    }

    AsyncSshServer* m_server = nullptr;
    EventRecorder m_ev;
};

} // namespace

TEST_F(SftpFaultsTest, ConnectionDroppedMidTransferIsAFailureNeverASuccess)
{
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
    for (const Case& c : cases) {
        const QXString name = c.what[0] == 'u' ? u"u" : u"d";
        ASSERT_TRUE(openNamed(name)) << c.what;
        ASSERT_TRUE(m_server->DropAfterBytes(500'000));
        const std::vector<SftpEvent> events = finish(c.request());
        const std::vector<SftpEvent> results = outcomes(events);
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].status, 1) << c.what;
        EXPECT_EQ(results[0].errcode(), c.code) << c.what << ": " << results[0].json;
        EXPECT_EQ(events.back().status, 1) << c.what;
        m_client->disconnectSession(name);
    }
}

TEST_F(SftpFaultsTest, RefusedImmediateCommandsGiveAFailureEvent)
{
    ASSERT_TRUE(openNamed(u"s"));
    writeFile(m_server->root() + "/f", "f");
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
        ASSERT_EQ(m_ev.size(), mark + 1) << c.what;
        const SftpEvent e = m_ev.all().back();
        EXPECT_EQ(e.cmd, c.cmd);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.evt, 255);
        EXPECT_EQ(e.errmsg(), c.text);
        EXPECT_NE(e.errcode(), "0");
    }
    EXPECT_TRUE(fs::exists(m_server->root() + "/f"));
}

TEST_F(SftpFaultsTest, OddNamesFromTheServerAreDeliveredInAValidDocument)
{
    ASSERT_TRUE(openNamed(u"s"));
    writeFile(m_server->root() + "/plain", "p");
    ASSERT_TRUE(m_server->ExtraEntries("/", {"a/b", "..", "../../etc/passwd", "blank  ", "quote\"back\\slash"}));
    const std::vector<SftpEvent> events = finish(m_client->reqRemoteDir(u"s", u"/", false, true));
    const std::vector<SftpEvent> results = outcomes(events);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].parsed.isObject()) << results[0].json;
    std::set<std::string> names;
    for (const Json::Value& m : results[0].parsed["info"]["member"])
        names.insert(m["name"].asString());
    for (const char* n : {"plain", "a/b", "..", "../../etc/passwd", "blank", "quote\"back\\slash"})
        EXPECT_TRUE(names.count(n)) << n;
}

TEST_F(SftpFaultsTest, ServerSlowerThanTheLimitFailsTheCommandInsteadOfHanging)
{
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
        ASSERT_TRUE(m_server->Delay(0));
        ASSERT_TRUE(openNamed(name)) << c.what;
        ASSERT_TRUE(m_server->Delay(3.0));
        const auto start = std::chrono::steady_clock::now();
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
    ASSERT_EQ(results.size(), 1u) << "a failure and no short success";
    EXPECT_EQ(results[0].status, 1);
    EXPECT_EQ(results[0].errcode(), std::to_string(LIBSSH2_ERROR_BUFFER_TOO_SMALL)) << results[0].json;
    EXPECT_EQ(results[0].errmsg(), "Unable to read dir with SFTP");
    EXPECT_EQ(events.back().status, 1);
}
