/*
 * Checks that the INI load trace on standard error prints each key as the trace formats it but
 * shows the PASSWORD value as ***. The stored value is unaffected.
 */
#include "common/CQXDirMng.h"
#include "common/CQXINIFileMng.h"
#include "common/CQXLogMng.h"

#include "IniMngTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

// A program of its own: the log manager reads its switch once, on first use.
TEST_F(IniMngTest, LoadTraceNeverShowsPasswordValues)
{
    ::setenv("QXSFTP_LOG", "1", 1);
    // If the singleton already existed without the switch, it stays disabled, so the test is
    // skipped rather than failed.
    if (!CQXLogMng::GetInstance().IsEnabled())
        GTEST_SKIP() << "the log manager was created before this test";
    writeUser("session.ini", "[sfw_A]\nPASSWORD=%41secret%42\nNAME=box\n");
    ::testing::internal::CaptureStderr();
    CQXINIFileMng ini;
    ini.Load(u"session.ini");
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QXSFTP_LOG");
    EXPECT_NE(trace.find("[1][NAME=box]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[0][PASSWORD=***]"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
    // Masking applies to the trace only: the stored value is returned exactly as written in the
    // file.
    EXPECT_EQ(ini.GetString(u"sfw_A", u"PASSWORD", kMerged), QXString(u"%41secret%42"));
}

