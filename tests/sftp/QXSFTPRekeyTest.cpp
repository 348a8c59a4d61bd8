#include "SftpFiles.h"
#include "SftpTestBase.h"
#include "tests/fixtures/SshdServer.h"

#include <string>
#include <vector>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class SftpRekeyTest : public SftpTest {
protected:
    // Waits for each command's end; every one must have succeeded.
    void expectAllSucceed(EventRecorder& ev, const std::vector<QXString>& ids)
    {
        for (const QXString& id : ids) {
            SftpEvent end;
            ASSERT_TRUE(ev.waitEnd(id.ToUtf8(), &end, std::chrono::seconds(120))) << id.ToUtf8();
            EXPECT_EQ(end.status, 0) << id.ToUtf8();
        }
    }
};

} // namespace

// The server changes keys every 256 KiB each way, so key exchanges start while several
// commands are inside their operations, some of them waiting without the connection's
// lock on their own channels. Every byte must arrive, and nothing may hang.
TEST_F(SftpRekeyTest, TransfersAndListingsRunThroughKeyChanges)
{
    QX_REQUIRE_SSHD(sshd);
    struct Restore {
        SshdServer& server;
        ~Restore() { server.RestartWithConfig({}); }
    } restore{sshd};
    ASSERT_TRUE(sshd.RestartWithConfig({"RekeyLimit 256K"}));
    // The last two files go in parts, the second over a helper connection, which changes
    // keys too.
    m_settings.partsThresholdBytes = (3u << 20) + 5000;
    remakeClient();
    const size_t logMark = sshd.logText().size();
    const std::string work = sshd.NewScratchDir();
    ASSERT_FALSE(work.empty());
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));

    constexpr int kFiles = 4;
    std::vector<fs::path> sent;
    std::vector<QXString> ids;
    for (int i = 0; i < kFiles; ++i) {
        sent.push_back(m_dir / ("up" + std::to_string(i)));
        // Not a multiple of any chunk.
        writeRandomFile(sent.back().string(), (3u << 20) + 4321u * i + 1, 100 + i);
        ids.push_back(m_client->uploadFile(u"s", QXString(sent.back().string()),
                                           QXString(work + "/f" + std::to_string(i))));
    }
    ids.push_back(m_client->reqRemoteDir(u"s", QXString(work), false, false));
    expectAllSucceed(ev, ids);

    ids.clear();
    for (int i = 0; i < kFiles; ++i)
        ids.push_back(m_client->downloadFile(u"s", QXString((m_dir / ("down" + std::to_string(i))).string()),
                                             QXString(work + "/f" + std::to_string(i))));
    for (int i = 0; i < 2; ++i)
        ids.push_back(m_client->reqRemoteDir(u"s", QXString(work), false, false));
    expectAllSucceed(ev, ids);

    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sameContent(sent[i].string(), work + "/f" + std::to_string(i))) << "upload";
        EXPECT_TRUE(sameContent(sent[i].string(), (m_dir / ("down" + std::to_string(i))).string())) << "download";
    }
    EXPECT_TRUE(m_client->isLoggedIn(u"s"));
    m_client->disconnectSession(u"s");
    const std::string log = sshd.logText().substr(logMark);
    // About 25 MB each way: a key exchange every 256 KiB gives dozens.
    EXPECT_GE(countOf(log, "SSH2_MSG_KEXINIT sent"), 20u) << "the server changed no keys";
    EXPECT_GE(countOf(log, "Accepted password for"), 2u) << "no helper connection carried a part";
}
