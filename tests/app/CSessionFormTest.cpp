// The session dialog's fields without a window: checks in their order, the host and port
// rules, and how fields go into and out of a record (trimming, saving flags, scrambling).
#include "app/CSessionForm.h"
#include "app/QXPasswordScrambler.h"
#include "common/CQXLogMng.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A form that passes every check. Cases change one or two fields of it, and the group "None" is
// accepted.
CSessionForm valid()
{
    CSessionForm form;
    form.m_strName = u"Web";
    form.m_strGroup = u"None";
    form.m_strHost = u"www.example.com";
    form.m_strPort = u"22";
    form.m_strUserId = u"deploy";
    form.m_strBasePath = u"/var/www";
    return form;
}

// The password is stored scrambled with a key derived from the session ID. Both save flags are on,
// so FromRecord in modify mode shows the user ID and the password.
SessionInfo storedRecord()
{
    SessionInfo info;
    info.m_strSessionId = u"sfw_AbCdEfGh01234567";
    info.m_strName = u"Web";
    info.m_strGroup = u"Production";
    info.m_strHost = u"www.example.com";
    info.m_nPort = 2222;
    info.m_strUserId = u"deploy";
    info.m_bSaveId = true;
    info.m_bSavePassword = true;
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), u"s3cret pass");
    info.m_strLastRemotePath = u"/srv";
    return info;
}

TEST(CSessionFormTest, HostRule)
{
    struct Case {
        const char16_t* host;
        bool valid;
    };
    const Case cases[] = {
        // What the original rule accepts stays accepted.
        {u"10.0.0.5", true},
        {u"999.999.999.999", true},
        {u"x 1.2.3.4 y", true},
        {u"www.example.com", true},
        {u"http://a.bc/x", true},
        {u"a.bc d", true},
        {u"host.example.c0m", true},
        // Hosts the engine reaches that the original rule refused.
        {u"localhost", true},
        {u"myserver", true},
        {u"Server.Example.COM", true},
        {u"build-01", true},
        {u"::1", true},
        {u"fe80::1ff:fe23:4567:890a", true},
        {u"  padded.example.com  ", true},
        // Not hosts.
        {u"", false},
        {u"   ", false},
        {u"-leading-dash", false},
        {u"under_score", false},
        {u"two words", false},
        {u":::1", false},
    };
    // Padded text is accepted, while empty and blank text is refused, so the host is judged after
    // trimming.
    for (const Case& c : cases)
        EXPECT_EQ(CSessionForm::IsValidHost(c.host), c.valid) << QXString(c.host).ToUtf8();
}

TEST(CSessionFormTest, PortRule)
{
    struct Case {
        const char16_t* text;
        bool valid;
        int32_t port;
    };
    const Case cases[] = {{u"22", true, 22},     {u"1", true, 1},        {u"65535", true, 65535}, {u" 2222 ", true, 2222},
                          {u"", false, 0},       {u"0", false, 0},       {u"65536", false, 0},    {u"99999", false, 0},
                          {u"-1", false, 0},     {u"2x", false, 0},      {u"000022", false, 0}};
    for (const Case& c : cases) {
        // Starting from -7 shows that a refused text leaves the port untouched. Surrounding spaces
        // are trimmed, leading zeros such as "000022" are refused, and only 1 to 65535 is
        // accepted.
        int32_t port = -7;
        EXPECT_EQ(CSessionForm::ParsePort(c.text, port), c.valid) << QXString(c.text).ToUtf8();
        EXPECT_EQ(port, c.valid ? c.port : -7) << QXString(c.text).ToUtf8();
    }
}

TEST(CSessionFormTest, ChecksInOrderAndNamesTheField)
{
    using F = CSessionForm::Field;
    struct Case {
        const char* what;
        void (*change)(CSessionForm&);
        F field;
        const char16_t* message;
    };
    const Case cases[] = {
        {"all fine", [](CSessionForm&) {}, F::None, u""},
        {"empty name and host: only the name", [](CSessionForm& f) { f.m_strName = u" "; f.m_strHost = u""; }, F::Name,
         u"The Session name must not be empty!"},
        {"back-quote in the name", [](CSessionForm& f) { f.m_strName = u"a`b"; }, F::Name,
         u"The Session name must not contain a back-quote (`)!"},
        {"back-quote in the group", [](CSessionForm& f) { f.m_strGroup = u"x`1"; }, F::Group,
         u"The Session group must not contain a back-quote (`)!"},
        {"the reserved group", [](CSessionForm& f) { f.m_strGroup = u" Default "; }, F::Group,
         u"The group name \"Default\" is reserved for sessions without a group!"},
        {"empty host", [](CSessionForm& f) { f.m_strHost = u"  "; }, F::Host, u"The host name must not be empty!"},
        {"invalid host", [](CSessionForm& f) { f.m_strHost = u"two words"; }, F::Host, u"The host name is not valid!"},
        {"port 0", [](CSessionForm& f) { f.m_strPort = u"0"; }, F::Port, u"The port must be between 1 and 65535!"},
        {"port empty", [](CSessionForm& f) { f.m_strPort = u""; }, F::Port, u"The port must be between 1 and 65535!"},
        {"invalid host before invalid port", [](CSessionForm& f) { f.m_strHost = u"a b"; f.m_strPort = u"0"; }, F::Host,
         u"The host name is not valid!"},
        {"an empty group is no group", [](CSessionForm& f) { f.m_strGroup = u""; }, F::None, u""},
    };
    // Check reports only the first problem, in the order name, group, host, port. An empty name
    // together with an empty host names only Name. " Default " is trimmed before it is compared
    // with the reserved name.
    for (const Case& c : cases) {
        CSessionForm form = valid();
        c.change(form);
        const CSessionForm::Problem problem = form.Check();
        EXPECT_EQ(problem.field, c.field) << c.what;
        EXPECT_EQ(problem.message, QXString(c.message)) << c.what;
    }
}

TEST(CSessionFormTest, CreateModeStartsWithTheDefaults)
{
    SessionInfo fresh;
    fresh.m_strSessionId = u"sfw_0123456789abcdef";
    // In create mode the form starts with port 22, group None, save ID on and save password off.
    const CSessionForm form = CSessionForm::FromRecord(fresh, false);
    EXPECT_EQ(form.m_strPort, QXString(u"22"));
    EXPECT_EQ(form.m_strGroup, QXString(u"None"));
    EXPECT_TRUE(form.m_bSaveId);
    EXPECT_FALSE(form.m_bSavePassword);
    EXPECT_TRUE(form.m_strName.IsEmpty() && form.m_strHost.IsEmpty() && form.m_strBasePath.IsEmpty());
}

TEST(CSessionFormTest, ModifyModeShowsTheStoredValuesAndAnUntouchedOkStoresTheSameText)
{
    const SessionInfo stored = storedRecord();
    CSessionForm form = CSessionForm::FromRecord(stored, true);
    EXPECT_EQ(form.m_strName, QXString(u"Web"));
    EXPECT_EQ(form.m_strGroup, QXString(u"Production"));
    EXPECT_EQ(form.m_strPort, QXString(u"2222"));
    EXPECT_EQ(form.m_strUserId, QXString(u"deploy"));
    // The field shows the password decrypted with the key derived from the session ID.
    EXPECT_EQ(form.m_strPassword, QXString(u"s3cret pass"));
    EXPECT_EQ(form.m_strBasePath, QXString(u"/srv"));
    SessionInfo after = stored;
    form.ApplyTo(after);
    // Applying an untouched form gives back the same scrambled text as the stored record.
    EXPECT_EQ(after.m_strPassword, stored.m_strPassword);
    EXPECT_EQ(after.m_nPort, 2222);

    // Not saved: neither is shown.
    SessionInfo unsaved = stored;
    unsaved.m_bSaveId = false;
    unsaved.m_bSavePassword = false;
    // With both save flags off, modify mode shows neither the user ID nor the password.
    const CSessionForm hidden = CSessionForm::FromRecord(unsaved, true);
    EXPECT_TRUE(hidden.m_strUserId.IsEmpty());
    EXPECT_TRUE(hidden.m_strPassword.IsEmpty());
}

TEST(CSessionFormTest, ApplyingTrimsAndFollowsTheSaveBoxes)
{
    struct Case {
        const char* what;
        void (*change)(CSessionForm&);
        void (*check)(const SessionInfo& before, const SessionInfo& after);
    };
    const Case cases[] = {
        {"texts trimmed, password and path as typed",
         [](CSessionForm& f) {
             f.m_strName = u"  Web  ";
             f.m_strGroup = u" Ops ";
             f.m_strHost = u" www.example.com ";
             f.m_strUserId = u" deploy ";
             f.m_strPassword = u" pass ";
             f.m_strBasePath = u"/srv/a b ";
         },
         [](const SessionInfo& before, const SessionInfo& after) {
             EXPECT_EQ(after.m_strName, QXString(u"Web"));
             EXPECT_EQ(after.m_strGroup, QXString(u"Ops"));
             EXPECT_EQ(after.m_strHost, QXString(u"www.example.com"));
             EXPECT_EQ(after.m_strUserId, QXString(u"deploy"));
             // Unlike the names, the remote path keeps its trailing space, and the password keeps
             // its surrounding spaces.
             EXPECT_EQ(after.m_strLastRemotePath, QXString(u"/srv/a b "));
             const QXString key = QXPasswordScrambler::DeriveKey(before.m_strSessionId);
             EXPECT_EQ(QXPasswordScrambler::Decrypt(key, after.m_strPassword), QXString(u" pass "));
             // The record holds the scrambled password, and decrypting it gives back exactly what
             // was typed.
             EXPECT_NE(after.m_strPassword, QXString(u" pass "));
         }},
        {"an empty group is None", [](CSessionForm& f) { f.m_strGroup = u"  "; },
         [](const SessionInfo&, const SessionInfo& after) { EXPECT_EQ(after.m_strGroup, QXString(u"None")); }},
        {"user ID not saved: the earlier one stays",
         [](CSessionForm& f) {
             f.m_bSaveId = false;
             f.m_strUserId = u"somebody";
         },
         [](const SessionInfo& before, const SessionInfo& after) {
             EXPECT_FALSE(after.m_bSaveId);
             EXPECT_EQ(after.m_strUserId, before.m_strUserId);
         }},
        {"password saved with an empty field: the stored one stays",
         [](CSessionForm& f) {
             f.m_bSavePassword = true;
             f.m_strPassword = u"";
         },
         [](const SessionInfo& before, const SessionInfo& after) { EXPECT_EQ(after.m_strPassword, before.m_strPassword); }},
        {"password not saved: the stored one goes",
         [](CSessionForm& f) {
             f.m_bSavePassword = false;
             f.m_strPassword = u"typed";
         },
         [](const SessionInfo&, const SessionInfo& after) {
             EXPECT_FALSE(after.m_bSavePassword);
             EXPECT_TRUE(after.m_strPassword.IsEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SessionInfo before = storedRecord();
        CSessionForm form = valid();
        // Each case starts with save password on, over a record that already holds a scrambled
        // password.
        form.m_bSavePassword = true;
        c.change(form);
        SessionInfo after = before;
        form.ApplyTo(after);
        c.check(before, after);
    }
}

TEST(CSessionFormTest, KeyFileRuleAndStoredForm)
{
    namespace fs = std::filesystem;
    // The folder name carries the process ID, so parallel runs do not collide. Any leftover from
    // an earlier run is removed first.
    const fs::path dir = fs::temp_directory_path() / ("qx_keyfile_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "id work") << "key\n";
    std::ofstream(dir / "locked") << "key\n";
    // With no permissions the file cannot be read, except by root.
    fs::permissions(dir / "locked", fs::perms::none);
    fs::create_symlink(dir / "id work", dir / "link");
    fs::create_symlink(dir / "gone", dir / "dangling");
    // HOME is needed for the "~/" case, which must expand to a file inside the home folder.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_FALSE(home.empty());
    const fs::path homeKey = fs::path(home) / ("qx_keyfile_" + std::to_string(getpid()));
    std::ofstream(homeKey) << "key\n";

    const std::string base = dir.string();
    const bool root = geteuid() == 0; // reads every file whatever its mode
    struct Case {
        std::string typed;
        const char16_t* message; // nullptr: accepted
        std::string stored;
    };
    // A symlink is stored as typed, not resolved. Blank text is accepted and stored as empty. "~/"
    // is expanded before it is stored.
    const Case cases[] = {
        {"", nullptr, ""},
        {"   ", nullptr, ""},
        {base + "/id work", nullptr, base + "/id work"},
        {"  " + base + "/id work ", nullptr, base + "/id work"},
        {base + "/link", nullptr, base + "/link"},
        {"~/" + homeKey.filename().string(), nullptr, homeKey.string()},
        {"id work", u"The key file must be given with its full path!", ""},
        {"./id work", u"The key file must be given with its full path!", ""},
        {base + "/missing", u"The key file does not exist!", ""},
        {base + "/dangling", u"The key file does not exist!", ""},
        {base + "/folder", u"The key file is not a file!", ""},
        {"/dev/null", u"The key file is not a file!", ""},
        {base + "/locked", root ? nullptr : u"The key file cannot be read!", base + "/locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CSessionForm form = valid();
        form.m_strKeyFile = QXString(c.typed);
        const CSessionForm::Problem problem = form.Check();
        if (!c.message) {
            EXPECT_TRUE(problem.IsOk()) << problem.message.ToUtf8();
            SessionInfo info = storedRecord();
            // The old key "/old/key" shows that ApplyTo replaces the stored key file, even with an
            // empty one.
            info.m_strKeyFile = u"/old/key";
            form.ApplyTo(info);
            EXPECT_EQ(info.m_strKeyFile.ToUtf8(), c.stored);
        } else {
            EXPECT_EQ(problem.field, CSessionForm::Field::KeyFile);
            EXPECT_EQ(problem.message, QXString(c.message));
        }
    }

    // The port is named before the key file; a stored key is shown on modify only.
    CSessionForm both = valid();
    both.m_strPort = u"0";
    both.m_strKeyFile = u"relative";
    // A port and a key file problem together name only the port, which is checked first.
    EXPECT_EQ(both.Check().field, CSessionForm::Field::Port);
    SessionInfo stored = storedRecord();
    stored.m_strKeyFile = u"/home/u/.ssh/id work";
    EXPECT_EQ(CSessionForm::FromRecord(stored, true).m_strKeyFile, QXString(u"/home/u/.ssh/id work"));
    EXPECT_TRUE(CSessionForm::FromRecord(SessionInfo(), false).m_strKeyFile.IsEmpty());

    fs::remove(homeKey);
    // Permissions are given back to the locked file before the folder is removed.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST(CSessionFormTest, NoPasswordReachesTheLog)
{
    // ctest sets QXSFTP_LOG=1 for this program, so every trace is written to stderr.
    if (!CQXLogMng::GetInstance().IsEnabled())
        GTEST_SKIP() << "run with QXSFTP_LOG=1";
    // Everything written to stderr from here on is captured, including the traces.
    testing::internal::CaptureStderr();
    const SessionInfo stored = storedRecord();
    CSessionForm form = CSessionForm::FromRecord(stored, true);
    form.m_strPassword = u"Typed-Secret-42";
    SessionInfo after = stored;
    form.ApplyTo(after);
    const std::string log = testing::internal::GetCapturedStderr();
    // Both the Encrypt and the Decrypt traces appear, so the scrambling did run with logging on.
    EXPECT_NE(log.find("Encrypt"), std::string::npos);
    EXPECT_NE(log.find("Decrypt"), std::string::npos);
    // Neither typed password, neither scrambled form and not the derived key appear anywhere in
    // the log.
    for (const QXString& secret : {QXString(u"s3cret pass"), QXString(u"Typed-Secret-42"), stored.m_strPassword,
                                   after.m_strPassword, QXPasswordScrambler::DeriveKey(stored.m_strSessionId)})
        EXPECT_EQ(log.find(secret.ToUtf8()), std::string::npos) << secret.ToUtf8();
}

} // namespace
