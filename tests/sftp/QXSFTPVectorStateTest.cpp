#include "SftpFiles.h"
#include "SftpTestBase.h"
#include "tests/fixtures/SshdServer.h"

#include <atomic>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor tells which register states are in use (XGETBV with ECX = 1).
bool canReadInUse()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __builtin_cpu_supports("avx") && __get_cpuid_count(0xd, 1, &a, &b, &c, &d) && (a & (1u << 2)) != 0;
}

bool upperHalvesInUse()
{
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & (1u << 2)) != 0;
}

// What host code compiled for AVX does when it does not clear after itself.
void dirtyUpperHalves()
{
    __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
}
#else
bool canReadInUse() { return false; }
bool upperHalvesInUse() { return false; }
void dirtyUpperHalves() {}
#endif

class SftpVectorStateTest : public SftpTest {};

// A GUI host leaves the upper halves of the AVX registers in use on the thread that
// makes the registry and connects, and its delegate leaves them so on the worker that
// reports; the workers must not run the transfer in that state (SSE encryption ran four
// times slower in it).
TEST_F(SftpVectorStateTest, WorkersRunCommandsWithTheUpperHalvesClearedWhateverTheHostLeaves)
{
    QX_REQUIRE_SSHD(sshd);
    if (!canReadInUse())
        GTEST_SKIP() << "the processor does not tell which register states are in use";
    dirtyUpperHalves();
    ASSERT_TRUE(upperHalvesInUse());
    remakeClient();
    EventRecorder ev;
    ASSERT_TRUE(open(u"s", sshd.host(), sshd.port(), sshd.user(), sshd.password(), ev));

    const std::thread::id self = std::this_thread::get_id();
    std::atomic<int> seen{0}, dirty{0};
    // The start event comes before the command runs: what the worker holds then is not
    // what the command runs with.
    ev.setHook([&](const SftpEvent& e) {
        if (std::this_thread::get_id() == self)
            return;
        if (e.evt != 0) {
            ++seen;
            if (upperHalvesInUse())
                ++dirty;
        }
        dirtyUpperHalves();
    });
    const std::string work = sshd.NewScratchDir();
    const std::string local = (m_dir / "up").string();
    writeRandomFile(local, 3 * 1024 * 1024 + 17, 3);
    for (const bool up : {true, false}) {
        const QXString id = up ? m_client->uploadFile(u"s", QXString(local), QXString(work + "/up"))
                               : m_client->downloadFile(u"s", QXString(local + ".back"), QXString(work + "/up"));
        ASSERT_FALSE(id.IsEmpty());
        ASSERT_TRUE(ev.waitEnd(id.ToUtf8()));
    }
    EXPECT_TRUE(sameContent(local, local + ".back"));
    EXPECT_GT(seen.load(), 10) << "progress steps, outcome and end of both";
    EXPECT_EQ(dirty.load(), 0);
    m_client.reset();
    fs::remove_all(work);
}

} // namespace
