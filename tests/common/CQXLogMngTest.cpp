/*
 * Tests for the CQXLogMng logger, which writes only when the QXSFTP_LOG environment variable is
 * set to "1". When on, it appends time-stamped lines to a named file or writes them to standard
 * error. Each test gets its own empty folder under the system temp directory, and the variable is
 * cleared afterwards. The tests cover staying silent when off, the date prefix, the 1024-character
 * cut, quiet loss of lines on bad paths, the standard-error format and whole lines from concurrent
 * writers.
 */
#include "common/CQXLogMng.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name make the folder unique, so parallel test programs and
        // different tests never share files.
        m_dir = fs::temp_directory_path() / ("qxlog_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from an earlier run with the same name are removed, so the existence checks
        // start from nothing.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        ::unsetenv("QXSFTP_LOG");
        fs::remove_all(m_dir);
    }
    // The variable is set or cleared before the logger is built, and the logger is returned by
    // value to the caller.
    static CQXLogMng makeLog(bool on)
    {
        if (on)
            ::setenv("QXSFTP_LOG", "1", 1);
        else
            ::unsetenv("QXSFTP_LOG");
        return CQXLogMng();
    }
    std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path m_dir;
};

} // namespace

TEST_F(LogTest, OffWritesNoFileAndNoDebugLine)
{
    // The empty string stands for an unset variable; none of the other three values turns logging
    // on, so only "1" (through makeLog) enables it in these tests.
    for (const char* value : {"", "0", "yes", "true"}) {
        if (*value)
            ::setenv("QXSFTP_LOG", value, 1);
        CQXLogMng log = *value ? CQXLogMng() : makeLog(false);
        EXPECT_FALSE(log.IsEnabled()) << value;
        const fs::path file = m_dir / "off.log";
        ::testing::internal::CaptureStderr();
        log.LogFile(QXString(file.string()), u"%s", "line");
        log.LogDebug(u"debug %d", 1);
        // Nothing at all may reach standard error, not even the debug line.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(LogTest, FileLineIsDatedAndCutAt1024Characters)
{
    CQXLogMng log = makeLog(true);
    const fs::path file = m_dir / "qxsftp_20261213.log";
    const QXString path(file.string());
    const std::string exact(1024, 'a');
    // This is 1025 characters, so the cut at 1024 drops only the trailing "Z".
    const std::string over = std::string(1024, 'b') + "Z";
    log.LogFile(path, u"%s", exact);
    log.LogFile(path, u"%s", over);
    // The message ends in its own line feed, and the logger adds one more, so the file gains an
    // empty fourth line. The QXString argument must come out in the file as UTF-8.
    log.LogFile(path, u"%s <%s> SSH2 Session Fingerprint: %s\n", "[QXCliComm] ", QXString(u"s\u00e9"), "AB ");

    std::istringstream lines(read(file));
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line))
        all.push_back(line);
    ASSERT_EQ(all.size(), 4u) << "the caller's own line break adds an empty line";
    // "[2026/12/13][01:02:03:456] " is 27 characters.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_GT(all[i].size(), 27u);
        EXPECT_EQ(all[i][0], '[');
        EXPECT_EQ(all[i][5], '/');
        EXPECT_EQ(all[i][11], ']');
        EXPECT_EQ(all[i][12], '[');
        EXPECT_EQ(all[i][25], ']');
        EXPECT_EQ(all[i][26], ' ');
    }
    EXPECT_EQ(all[0].substr(27), exact);
    EXPECT_EQ(all[1].substr(27), std::string(1024, 'b'));
    // The literal "[QXCliComm] " followed by " <" gives the double space.
    EXPECT_EQ(all[2].substr(27), "[QXCliComm]  <s\xC3\xA9> SSH2 Session Fingerprint: AB ");
    EXPECT_EQ(all[3], "");
}

TEST_F(LogTest, EmptyOrUnwritablePathLosesTheLineQuietly)
{
    CQXLogMng log = makeLog(true);
    // An empty path and a file in a folder that does not exist are both dropped without error. The
    // logger does not create the folder either.
    log.LogFile(QXString(), u"nothing");
    log.LogFile(QXString((m_dir / "missing" / "x.log").string()), u"nothing");
    // The folder must still be empty, which shows the missing subfolder was not created.
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(LogTest, DebugLineGoesToStandardErrorWithTheTimeOfDay)
{
    CQXLogMng log = makeLog(true);
    ::testing::internal::CaptureStderr();
    log.LogDebug(u"Fingerprint: %s\n", "AA BB ");
    log.LogDebug(u"");
    const std::string out = ::testing::internal::GetCapturedStderr();
    // "[hh:mm:ss:mmm]:" then the message and a line feed.
    ASSERT_EQ(out.size(), 15 + 20 + 1 + 15 + 1u) << out;
    EXPECT_EQ(out.substr(0, 1), "[");
    EXPECT_EQ(out.substr(13, 2), "]:");
    EXPECT_EQ(out.substr(15, 21), "Fingerprint: AA BB \n\n");
    // The second prefix starts at 36, so its "]:" sits at 36 + 13 = 49.
    EXPECT_EQ(out.substr(49), "]:\n");
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole)
{
    CQXLogMng log = makeLog(true);
    const QXString path((m_dir / "threads.log").string());
    std::vector<std::thread> threads;
    // Four threads each write 200 lines of 300 repeated letters, one letter per thread, all to the
    // same file.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                log.LogFile(path, u"thread %d line %03d %s", t, i, std::string(300, char('a' + t)));
        });
    for (auto& th : threads)
        th.join();
    std::istringstream lines(read(m_dir / "threads.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.size(), 27 + 18 + 300u) << line;
        const char c = line.back();
        // A line mixed with another thread's output would show a different letter within its last
        // 300 characters.
        EXPECT_EQ(line.substr(line.size() - 300), std::string(300, c));
    }
    // 4 × 200 = 800: no line may be lost or split in two.
    EXPECT_EQ(count, 800);
}
