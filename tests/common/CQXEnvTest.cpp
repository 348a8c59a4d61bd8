/*
 * Tests for the environment helpers: CQXDirMng's folder layout under QXSFTP_HOME, the XDG
 * variables and HOME, its path trimming, CQXEnvMng's raw INI readers, CommLibEnv's socket start
 * and address check, and CQXWinUtilFunc's size text, version, allocation bound and command start.
 * EnvTest gives each test a fresh temp folder and saves the five environment variables the tests
 * change. Each test sets variables first and calls Refresh on the shared CQXDirMng before reading
 * a place. TearDown restores the variables and refreshes again, so the next test starts from the
 * outer configuration.
 */
#include "common/CQXDirMng.h"
#include "common/CQXEnvMng.h"
#include "common/CQXWinUtilFunc.h"
#include "common/CommLibEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qxenv_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Absent variables are saved as nullopt, so TearDown unsets them instead of setting them
        // to an empty string.
        for (const char* v : {"QXSFTP_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "HOME"}) {
            const char* old = std::getenv(v);
            m_saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // Runs after the variables are restored, so the shared instance drops the temp folder
        // before it is removed.
        CQXDirMng::GetInstance().Refresh();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    static void write(const fs::path& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    // Local date as YYYYMMDD, eight characters, the same text the log file name carries.
    static std::string today()
    {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
        return buf;
    }
    fs::path m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

QXString q(const fs::path& p)
{
    return QXString(p.string());
}

} // namespace

TEST_F(EnvTest, ProgramHomeHoldsEveryPlace)
{
    ::setenv("QXSFTP_HOME", (m_dir.string() + "/").c_str(), 1);
    CQXDirMng& dm = CQXDirMng::GetInstance();
    dm.Refresh();
    // The trailing slash given in QXSFTP_HOME does not show up doubled in any path.
    EXPECT_EQ(dm.GetConfigDir(), q(m_dir / "config"));
    EXPECT_EQ(dm.GetImageDir(), q(m_dir / "res/img"));
    // Not there yet: the GetUserDir call below creates it, with mode 0700.
    EXPECT_FALSE(fs::exists(m_dir / "user"));
    EXPECT_EQ(dm.GetUserDir(), q(m_dir / "user"));
    EXPECT_TRUE(fs::is_directory(m_dir / "user"));
    EXPECT_EQ(fs::status(m_dir / "user").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(dm.GetTempDir(), q(m_dir / "temp"));
    EXPECT_TRUE(fs::is_directory(m_dir / "temp"));
    // Asking for the log path also creates the Log folder.
    EXPECT_EQ(dm.GetLogFilePath(u"qxsftp_"), q(m_dir / "Log" / ("qxsftp_" + today() + ".log")));
    EXPECT_TRUE(fs::is_directory(m_dir / "Log"));
    EXPECT_EQ(dm.GetProgramFilePath(u"config", u"env.ini", false), q(m_dir / "config" / "env.ini"));
    // Doubled slashes and a trailing backslash in the folder argument are folded away before the
    // folder is matched.
    EXPECT_EQ(dm.GetProgramFilePath(u"res//img", u"a.png", false), q(m_dir / "res/img" / "a.png"));
    EXPECT_EQ(dm.GetProgramFilePath(u"user\\", u"session.ini", true), q(m_dir / "user" / "session.ini"));
    // The config path is only named, never created.
    EXPECT_FALSE(fs::exists(m_dir / "config"));
    // Any other folder lies beside the executable.
    EXPECT_EQ(dm.GetProgramFilePath(u"extra", u"f", false), dm.JoinProgramDir(u"extra") + QXString(u"/f"));
}

TEST_F(EnvTest, DesktopFoldersWithoutProgramHome)
{
    ::unsetenv("QXSFTP_HOME");
    ::setenv("XDG_CONFIG_HOME", (m_dir / "cfg").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_dir / "cache").c_str(), 1);
    CQXDirMng& dm = CQXDirMng::GetInstance();
    dm.Refresh();
    // Each XDG folder gets a qxsftp subfolder; logs and temp go one level deeper.
    EXPECT_EQ(dm.GetUserDir(), q(m_dir / "cfg" / "qxsftp"));
    EXPECT_EQ(dm.GetLogDir(), q(m_dir / "state" / "qxsftp" / "log"));
    EXPECT_EQ(dm.GetTempDir(), q(m_dir / "cache" / "qxsftp" / "temp"));
    // Run from the build tree: the defaults come from the source tree.
    EXPECT_EQ(dm.GetConfigDir(), QXString(QX_SOURCE_DIR "/resources/config"));

    // Relative XDG folders are ignored in favour of HOME.
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    // XDG_CACHE_HOME stays set, so only the user and log places move under HOME.
    dm.Refresh();
    EXPECT_EQ(dm.GetUserDir(), q(m_dir / "home" / ".config" / "qxsftp"));
    EXPECT_EQ(dm.GetLogDir(), q(m_dir / "home" / ".local" / "state" / "qxsftp" / "log"));
}

TEST_F(EnvTest, LogPathIsEmptyWhenTheFolderCannotBeMade)
{
    // QXSFTP_HOME names a regular file, so no folder can be made beneath it.
    write(m_dir / "plainfile", "x");
    ::setenv("QXSFTP_HOME", (m_dir / "plainfile").c_str(), 1);
    CQXDirMng& dm = CQXDirMng::GetInstance();
    dm.Refresh();
    // Each place that needs a folder comes back empty instead of pointing into the file.
    EXPECT_TRUE(dm.GetLogDir().IsEmpty());
    EXPECT_TRUE(dm.GetLogFilePath(u"qxsftp_").IsEmpty());
    EXPECT_TRUE(dm.GetUserDir().IsEmpty());
}

TEST_F(EnvTest, ModulePathIsThisProgram)
{
    CQXDirMng& dm = CQXDirMng::GetInstance();
    const QXString path = dm.GetModulePath();
    // The test executable is expected to be named qxenv_test.
    EXPECT_EQ(fs::path(path.ToUtf8()).filename(), "qxenv_test");
    EXPECT_EQ(dm.GetModuleDir() + QXString(u"/qxenv_test"), path);
    EXPECT_EQ(dm.JoinProgramDir(u"config"), dm.GetModuleDir() + QXString(u"/config"));
}

TEST_F(EnvTest, TrimPath)
{
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // Only one trailing slash is cut and a lone "/" is kept: "a//" becomes "a/", a trailing space
    // stays and an empty text stays empty.
    for (const Case& c : {Case{u"/a/b/", u"/a/b"}, {u"/a/b", u"/a/b"}, {u"/", u"/"}, {u"a//", u"a/"},
                          {u"/a/b ", u"/a/b "}, {u"", u""}}) {
        QXString s(c.in);
        CQXDirMng::TrimPath(s);
        EXPECT_EQ(s, QXString(c.out)) << QXString(c.in).ToUtf8();
    }
}

TEST_F(EnvTest, RawReadersEmptyTheirOutputAndKeepTheirLimits)
{
    const fs::path p = m_dir / "x.ini";
    std::string data;
    for (int i = 0; i < 300; ++i)
        data += "[SECT" + std::to_string(10000 + i) + "]\nk=v\n"; // 9 characters a name
    data += "[LIST]\n";
    for (int i = 0; i < 300; ++i)
        data += "sfw_" + std::to_string(1000000000000000LL + i) + "=\n"; // 21 characters a line
    write(p, data);
    CQXEnvMng& env = CQXEnvMng::GetInstance();
    QXStringArray out{u"stale"};
    // out starts with "stale" to show the reader empties it before filling it.
    EXPECT_TRUE(env.GetSectionNames(q(p), out));
    // Each name takes 10 characters with its terminator, so a 2047-character limit holds 204 of
    // the 300 names.
    ASSERT_EQ(out.size(), 204u); // 2047 / 10
    EXPECT_EQ(out[0], QXString(u"SECT10000"));
    // The lowercase name "list" finds the [LIST] section, so section lookup ignores case.
    EXPECT_TRUE(env.GetSection(u"list", q(p), out));
    // 4095 / 22 is 186.1, so 186 of the 300 lines fit whole.
    ASSERT_EQ(out.size(), 186u); // 4095 / 22
    EXPECT_EQ(out[0], QXString(u"sfw_1000000000000000="));
    // A section not in the file still counts as success, with an empty result.
    EXPECT_TRUE(env.GetSection(u"none", q(p), out));
    EXPECT_TRUE(out.empty());
    out.push_back(u"stale");
    // A missing file also counts as success and leaves out empty.
    EXPECT_TRUE(env.GetSectionNames(q(m_dir / "missing.ini"), out));
    EXPECT_TRUE(out.empty());
}

TEST_F(EnvTest, SocketLibraryStartAndCleanup)
{
    CommLibEnv env; // a fresh object: the process-wide one may have been started
    // Cleanup before any Startup still returns 0.
    EXPECT_EQ(env.Cleanup(), 0);
    EXPECT_FALSE(env.IsStarted());
    EXPECT_EQ(env.Startup(), 0);
    // A second Startup also returns 0, and one Cleanup afterwards ends the started state.
    EXPECT_EQ(env.Startup(), 0);
    EXPECT_TRUE(env.IsStarted());
    EXPECT_EQ(env.Cleanup(), 0);
    EXPECT_FALSE(env.IsStarted());
}

TEST_F(EnvTest, AddressCheck)
{
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c : {Case{"example.com", true}, {"sub.example.co.kr", true}, {"http://example.com", true},
                          {"https://files.example.org/path/to here", true}, {"my-host.local", true},
                          {"192.168.0.10", true}, {"999.999.999.999", true}, {"abc1.2.3.4xyz", true},
                          {"Example.com", false}, {"localhost", false}, {"a.b", false},
                          {"", false}, {"ftp://example.com", false}, {"1.2.3", false}}) {
        EXPECT_EQ(CommLibEnv::IsValidAddress(c.text), c.valid) << c.text;
    }
    EXPECT_FALSE(CommLibEnv::IsValidAddress(static_cast<const char*>(nullptr)));
    // Near misses of the path part and very long texts end without a crash.
    const std::string longHost = std::string(1000, 'a') + ".com";
    EXPECT_TRUE(CommLibEnv::IsValidAddress(longHost.c_str()));
    const std::string nearMiss = "a.bc/" + std::string(1000, '-') + "!";
    EXPECT_FALSE(CommLibEnv::IsValidAddress(nearMiss.c_str()));
    const std::string dots = std::string(1000, '.') + "!";
    EXPECT_FALSE(CommLibEnv::IsValidAddress(dots.c_str()));
    // kMaxAddressLength letters plus ".com" go past the limit and are refused.
    const std::string tooLong = std::string(CommLibEnv::kMaxAddressLength, 'a') + ".com";
    EXPECT_FALSE(CommLibEnv::IsValidAddress(tooLong.c_str()));
}

TEST_F(EnvTest, SizeTextAndVersion)
{
    struct Case {
        uint64_t bytes;
        const char16_t* text;
    };
    // Decimal units, cut rather than rounded: 1999999 bytes is 1.999999 MB, shown as "1 MB", and
    // UINT64_MAX is 18446744073709551615 bytes, which divided by 1000000000 gives 18446744073 GB.
    // Zero is shown without a unit.
    for (const Case& c : {Case{0, u"0"}, {1, u"1 B"}, {999, u"999 B"}, {1000, u"1 KB"}, {1999999, u"1 MB"},
                          {999999999, u"999 MB"}, {1000000000, u"1 GB"}, {2500000000ULL, u"2 GB"},
                          {UINT64_MAX, u"18446744073 GB"}})
        EXPECT_EQ(CQXWinUtilFunc::FormatFileSize(c.bytes), QXString(c.text)) << c.bytes;

    // The running version is the build's QX_PRODUCT_VERSION in four-part form.
    EXPECT_EQ(CQXWinUtilFunc::GetProductVersion(), CQXWinUtilFunc::ProductVersionFrom(QX_PRODUCT_VERSION));
    EXPECT_TRUE(std::regex_match(CQXWinUtilFunc::GetProductVersion().ToUtf8(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    struct VersionCase {
        const char* in;
        const char16_t* out;
    };
    // Short versions are padded with zeros to four parts; five parts, an empty part, a letter, an
    // empty text and 70000 as a part all give an empty result.
    for (const VersionCase& c : {VersionCase{"0.1.0", u"0.1.0.0"}, {"1.2.3.4", u"1.2.3.4"}, {"7", u"7.0.0.0"},
                                 {"1.2.3.4.5", u""}, {"1..2", u""}, {"1.2.", u""}, {"v1", u""}, {"", u""},
                                 {"70000.1", u""}})
        EXPECT_EQ(CQXWinUtilFunc::ProductVersionFrom(c.in), QXString(c.out)) << c.in;
    EXPECT_EQ(CQXWinUtilFunc::ProductVersionFrom(nullptr), QXString());
}

TEST_F(EnvTest, LargestAllocationIsBounded)
{
    const uint32_t now = CQXWinUtilFunc::GetLargestAllocSize();
    EXPECT_GE(now, 1024u);
    // Values at or above 1024 pass through unchanged; smaller ones are raised to 1024.
    EXPECT_EQ(CQXWinUtilFunc::LargestAllocFrom(100000), 100000u);
    EXPECT_EQ(CQXWinUtilFunc::LargestAllocFrom(500), 1024u);
    // More than 32 bits can say is capped, not cut to its low bits (which are 0 here).
    EXPECT_NE(CQXWinUtilFunc::LargestAllocFrom(0x100000000ULL * 4), 0u);
}

TEST_F(EnvTest, RunCommandLineStartsWithoutAShell)
{
    // An empty list, an empty program name and a program that cannot be found all report false.
    EXPECT_FALSE(CQXWinUtilFunc::RunCommandLine({}));
    EXPECT_FALSE(CQXWinUtilFunc::RunCommandLine({QXString()}));
    EXPECT_FALSE(CQXWinUtilFunc::RunCommandLine({q(m_dir / "no-such-program")}));
    EXPECT_FALSE(CQXWinUtilFunc::RunCommandLine({u"qx-no-such-program-in-path"}));

    // A source name full of shell syntax is passed as one argument: cp copies it into
    // a FIFO, and reading the FIFO waits for the copy.
    const fs::path source = m_dir / "a b; touch injected $(touch injected2)";
    // The name holds a space, a semicolon and a $() substitution, any of which a shell would act
    // on.
    write(source, "payload");
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading without blocking first, so this open does not wait for a writer and cp's
    // open for writing finds a reader instead of blocking.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // True only means cp was started; the loop below waits for the data it writes.
    ASSERT_TRUE(CQXWinUtilFunc::RunCommandLine({u"cp", q(source), q(fifo)}));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until all seven bytes of "payload" arrive or 20 seconds pass; empty or failed reads
    // are simply retried.
    while (got.size() < 7 && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 1000) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_EQ(got, "payload");
    EXPECT_FALSE(fs::exists(m_dir / "injected"));
    EXPECT_FALSE(fs::exists(m_dir / "injected2"));
}
