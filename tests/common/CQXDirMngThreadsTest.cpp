/*
 * Checks that CQXDirMng's Refresh can run while other threads read its places. Four workers each
 * read the user folder and the log file path 300 times while the main thread switches QXSFTP_HOME
 * between two homes and refreshes after each switch. Every answer must match one home whole. A
 * latch releases all five threads together so the reads overlap the refreshes.
 */
#include "common/CQXDirMng.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Workers ask for the log and user places while the environment changes under them:
// every answer must be one of the two configurations, never a mix or torn text.
TEST(DirMngThreads, PlacesStayWholeWhileRefreshed)
{
    // mkdtemp fills in the six X characters in place, so the string becomes the new folder's path.
    std::string templ = (fs::temp_directory_path() / "qxdirthreads_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path root(templ);
    const std::string homeA = (root / "a").string();
    const std::string homeB = (root / "b").string();
    ::setenv("QXSFTP_HOME", homeA.c_str(), 1);
    CQXDirMng& dm = CQXDirMng::GetInstance();
    // The first refresh makes home A current before any worker reads.
    dm.Refresh();

    const QXString userA(homeA + "/user"), userB(homeB + "/user");
    const QXString logA(homeA + "/Log"), logB(homeB + "/Log");
    constexpr int kWorkers = 4;
    constexpr int kRounds = 300;
    // Counts the main thread too, so no worker starts reading before the refresh loop can begin.
    std::latch start(kWorkers + 1);
    std::atomic<int> bad{0};
    std::atomic<int> answers{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                const QXString user = dm.GetUserDir();
                const QXString log = dm.GetLogFilePath(u"qxsftp_");
                if (!(user == userA || user == userB))
                    ++bad;
                // Only the prefix is compared, because the file name after Log carries the date.
                if (!(log.Left(logA.GetLength()) == logA || log.Left(logB.GetLength()) == logB))
                    ++bad;
                ++answers;
            }
        });
    }
    start.arrive_and_wait();
    // Odd rounds pick home B and even ones home A, so the last of the 300 rounds leaves B set.
    for (int i = 0; i < kRounds; ++i) {
        ::setenv("QXSFTP_HOME", (i % 2 ? homeB : homeA).c_str(), 1);
        dm.Refresh();
    }
    for (std::thread& t : workers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(answers.load(), kWorkers * kRounds);
    // GetUserDir creates the folder it returns, so at least one of the two must exist by now.
    EXPECT_TRUE(fs::is_directory(root / "a" / "user") || fs::is_directory(root / "b" / "user"));

    ::unsetenv("QXSFTP_HOME");
    // Refreshed after unsetting, so the shared instance no longer points into the folder removed
    // next.
    dm.Refresh();
    std::error_code ec;
    fs::remove_all(root, ec);
}
