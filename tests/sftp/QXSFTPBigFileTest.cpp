#include "SftpFiles.h"
#include "SftpTestBase.h"
#include "tests/fixtures/SshdServer.h"

using namespace qxtest;
namespace fs = std::filesystem;

// A file over 4 GiB goes up and comes back whole, with full 64-bit counts.
TEST_F(SftpTest, FileOverFourGiBRoundTripsEqual)
{
    QX_REQUIRE_SSHD(sshd);
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));
    const std::string work = sshd.NewScratchDir();
    const uint64_t size = 5ULL << 30;
    const std::string src = (m_dir / "big").string();
    const std::string back = (m_dir / "big.back").string();
    writeSparseFile(src, size);

    auto lastInfo = [&](const QXString& id, int status, const char* member) {
        EXPECT_TRUE(ev.waitEnd(id.ToUtf8(), nullptr, std::chrono::minutes(15)));
        std::string last;
        for (const SftpEvent& e : ev.forItem(id.ToUtf8()))
            if (e.status == status) {
                last = e.parsed["info"][member].asString();
                EXPECT_EQ(e.parsed["info"]["total"].asString(), std::to_string(size));
            }
        EXPECT_EQ(ev.forItem(id.ToUtf8()).back().status, 0);
        return last;
    };
    EXPECT_EQ(lastInfo(m_client->uploadFile(u"s", QXString(src), QXString(work + "/big")), 5, "send"),
              std::to_string(size));
    EXPECT_EQ(fs::file_size(work + "/big"), size);
    EXPECT_EQ(lastInfo(m_client->downloadFile(u"s", QXString(back), QXString(work + "/big")), 6, "recv"),
              std::to_string(size));
    EXPECT_TRUE(sameContent(src, back));
    std::error_code ec;
    fs::remove_all(work, ec);
}
