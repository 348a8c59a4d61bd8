/*
 * Tests the settings store CEnvMng against a fresh temporary folder for each test. config holds
 * the shipped defaults, and user holds the user's copies of env.ini, net.ini and session.ini.
 * Tests write files directly to set up old or damaged contents. They then read the files back as
 * text, which checks exactly what reached disk. TearDown destroys the shared instance and
 * refreshes the directory manager, because one test points QXSFTP_HOME at the temporary folder.
 */
#include "app/CEnvMng.h"
#include "app/QXPasswordScrambler.h"
#include "common/CQXDirMng.h"
#include "common/QXRandomId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class EnvMngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qxstore_XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer. A null
        // result means no folder was made.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Only config exists at first. user is left for the store to create, which lets tests
        // check that no user copy appears.
        fs::create_directories(config());
    }
    void TearDown() override
    {
        // DestroyInstance writes the shared store's pending files, so it runs before the folder is
        // removed.
        CEnvMng::DestroyInstance();
        ::unsetenv("QXSFTP_HOME");
        // Refresh drops the QXSFTP_HOME path that MainRectangleAndShippedDefaults set, so later
        // tests see the usual folders.
        CQXDirMng::GetInstance().Refresh();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(m_dir, ec);
    }
    fs::path config() const { return m_dir / "config"; }
    fs::path user() const { return m_dir / "user"; }
    std::unique_ptr<CEnvMng> open() const
    {
        // Each call builds a separate store over the same two folders. Resetting one and opening
        // another checks what reached disk rather than what stayed in memory.
        return std::make_unique<CEnvMng>(QXString(config().string()), QXString(user().string()));
    }
    static void write(const fs::path& p, const std::string& data)
    {
        // Binary mode keeps the "\n" line ends exactly as the expected strings spell them.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Every field is set away from its default (port 2222, column 500, a non-ASCII local path), so
    // a round trip shows that each field is stored.
    static SessionInfo record(const char16_t* name, const char16_t* group)
    {
        SessionInfo info;
        info.m_strName = name;
        info.m_strHost = u"files.example.org";
        info.m_nPort = 2222;
        info.m_bSaveId = true;
        info.m_bSavePassword = true;
        info.m_strUserId = u"alice";
        info.m_strGroup = group;
        info.m_strLogPath = u"/tmp/alice.log";
        info.m_nColPos = 500;
        info.m_strLastLocalPath = u"/home/alice/Документы";
        info.m_strLastRemotePath = u"/srv/data";
        return info;
    }
    fs::path m_dir;
};

} // namespace

TEST_F(EnvMngTest, RecordDefaults)
{
    // MissingKeysOfAStoredSession shows that loading falls back to the port, column and save-id
    // defaults checked here, but not to all of them.
    const SessionInfo info;
    EXPECT_EQ(info.m_nPort, 22);
    EXPECT_TRUE(info.m_bSaveId);
    EXPECT_FALSE(info.m_bSavePassword);
    EXPECT_EQ(info.m_nColPos, 445);
    EXPECT_EQ(info.m_strLastRemotePath, QXString(u"/"));
    EXPECT_TRUE(info.m_strName.IsEmpty() && info.m_strHost.IsEmpty() && info.m_strSessionId.IsEmpty());
    EXPECT_TRUE(info.m_strKeyFile.IsEmpty());
}

TEST_F(EnvMngTest, SaveLoadAndDeleteASession)
{
    auto store = open();
    const QXString id = store->NewSessionId();
    SessionInfo info = record(u"Build box", u"Work");
    const QXString typed = u"s3cr=t pässword";
    // The record holds only the scrambled form, keyed by the identifier. The checks below look for
    // that form in the file and never for the typed text.
    info.m_strPassword = QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(id), typed);
    ASSERT_TRUE(store->SaveSession(info, id));
    const std::string file = read(user() / "session.ini");
    // The identifier is listed under [LIST] with an empty value. Its fields live in a section of
    // their own.
    EXPECT_NE(file.find("[LIST]\n" + id.ToUtf8() + "=\n"), std::string::npos) << file;
    EXPECT_NE(file.find("PASSWORD=" + info.m_strPassword.ToUtf8() + "\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("pässword"), std::string::npos) << "the typed password reached the file";

    // A fresh store reads it back whole.
    store.reset();
    // A fresh store must load from the file, since the old one is gone.
    store = open();
    const SessionInfo back = store->LoadSession(id);
    EXPECT_EQ(back.m_strSessionId, id);
    EXPECT_EQ(back.m_strName, info.m_strName);
    EXPECT_EQ(back.m_strHost, info.m_strHost);
    EXPECT_EQ(back.m_nPort, 2222);
    EXPECT_TRUE(back.m_bSaveId);
    EXPECT_TRUE(back.m_bSavePassword);
    EXPECT_EQ(back.m_strUserId, info.m_strUserId);
    EXPECT_EQ(back.m_strGroup, info.m_strGroup);
    EXPECT_EQ(back.m_strLogPath, info.m_strLogPath);
    EXPECT_EQ(back.m_nColPos, 500);
    EXPECT_EQ(back.m_strLastLocalPath, info.m_strLastLocalPath);
    EXPECT_EQ(back.m_strLastRemotePath, info.m_strLastRemotePath);
    EXPECT_EQ(QXPasswordScrambler::Decrypt(QXPasswordScrambler::DeriveKey(id), back.m_strPassword), typed);

    // The group is added first, so the delete can be checked against a group that outlives the
    // session.
    ASSERT_TRUE(store->AddGroup(info));
    ASSERT_TRUE(store->DeleteSession(back, id));
    const std::string after = read(user() / "session.ini");
    EXPECT_EQ(after.find(id.ToUtf8()), std::string::npos) << after;
    CEnvMng::GroupList groups;
    EXPECT_TRUE(store->ListSessions(groups).empty());
    EXPECT_EQ(store->GetGroups(), (QXStringArray{u"Work"})); // groups outlive their sessions
}

TEST_F(EnvMngTest, KeyFileIsKeptOnlyWhenNamed)
{
    // A file written before the key existed loads as it did, with no key file.
    fs::create_directories(user());
    const std::string old = "[LIST]\nsfw_A=\n[sfw_A]\nNAME=old one\nHOSTNAME=h\nPORT=2200\nUSERID=u\n";
    write(user() / "session.ini", old);
    auto store = open();
    SessionInfo info = store->LoadSession(u"sfw_A");
    EXPECT_EQ(info.m_strName, QXString(u"old one"));
    EXPECT_EQ(info.m_nPort, 2200);
    EXPECT_TRUE(info.m_strKeyFile.IsEmpty());

    // A path with a space checks that the value is written as it stands, with no quoting.
    info.m_strKeyFile = u"/home/u/.ssh/id work";
    ASSERT_TRUE(store->SaveSession(info, u"sfw_A"));
    EXPECT_NE(read(user() / "session.ini").find("KEYFILE=/home/u/.ssh/id work\n"), std::string::npos);
    store.reset();
    store = open();
    info = store->LoadSession(u"sfw_A");
    EXPECT_EQ(info.m_strKeyFile, QXString(u"/home/u/.ssh/id work"));

    // Cleared, the key leaves the section.
    info.m_strKeyFile = QXString();
    ASSERT_TRUE(store->SaveSession(info, u"sfw_A"));
    EXPECT_EQ(read(user() / "session.ini").find("KEYFILE"), std::string::npos);
    EXPECT_TRUE(store->LoadSession(u"sfw_A").m_strKeyFile.IsEmpty());
}

TEST_F(EnvMngTest, MissingKeysOfAStoredSession)
{
    fs::create_directories(user());
    // sfw_B is listed but has no section, and sfw_A has only a name.
    write(user() / "session.ini", "[LIST]\nsfw_A=\nsfw_B=\n[sfw_A]\nNAME=only a name\n");
    auto store = open();
    const SessionInfo a = store->LoadSession(u"sfw_A");
    EXPECT_EQ(a.m_strName, QXString(u"only a name"));
    EXPECT_EQ(a.m_nPort, 22);    // the record's defaults, not 0
    EXPECT_EQ(a.m_nColPos, 445);
    EXPECT_TRUE(a.m_bSaveId);
    // m_bSavePassword loads true and m_strLastRemotePath loads empty, unlike a default record's
    // false and "/". So missing keys do not all fall back to the record's defaults.
    EXPECT_TRUE(a.m_bSavePassword);
    EXPECT_TRUE(a.m_strLastRemotePath.IsEmpty());
    CEnvMng::GroupList groups;
    const auto items = store->ListSessions(groups);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].id, QXString(u"sfw_B"));
    EXPECT_TRUE(items[1].name.IsEmpty()); // listed without a section
    EXPECT_TRUE(items[1].shownGroup.IsEmpty());
}

TEST_F(EnvMngTest, ListingGroupsAndLastUsedPosition)
{
    // The shipped session.ini is empty, so only the user's copy is listed.
    write(config() / "session.ini", "");
    fs::create_directories(user());
    // The list order (3, 1, 2, 4) differs from identifier order, to show that the listing sorts by
    // identifier.
    write(user() / "session.ini",
          "[LIST]\nsfw_3=\nsfw_1=\nsfw_2=\nsfw_4=\n"
          "[sfw_1]\nNAME=one\nGROUP=Work\n[sfw_2]\nNAME=two\nGROUP=None\n"
          "[sfw_3]\nNAME=three\nGROUP=Work\n[sfw_4]\nNAME=four\nGROUP=\n");
    auto store = open();
    CEnvMng::GroupList groups;
    const auto items = store->ListSessions(groups);
    ASSERT_EQ(items.size(), 4u);
    // Identifier order; "None" is shown as "Default", an empty group stays empty.
    EXPECT_EQ(items[0].id, QXString(u"sfw_1"));
    EXPECT_EQ(items[1].shownGroup, QXString(u"Default"));
    EXPECT_EQ(items[2].name, QXString(u"three"));
    EXPECT_TRUE(items[3].shownGroup.IsEmpty());
    // The group map keys identifiers by the stored group name, "None" included, not by the shown
    // one.
    EXPECT_EQ(groups[u"Work"], (QXStringArray{u"sfw_1", u"sfw_3"}));
    EXPECT_EQ(groups[u"None"], (QXStringArray{u"sfw_2"}));

    struct Case {
        const char16_t* id;
        const char16_t* group;
        const char16_t* position;
    };
    // A position is the shown group, a backquote and the identifier's index in that group: sfw_3
    // is second in Work, giving index 1. sfw_new is not listed, so it takes the next index, 2.
    // "None" and an empty group both show as Default. An unknown group gives index 0.
    for (const Case& c : {Case{u"sfw_3", u"Work", u"Work`1"}, {u"sfw_1", u"Work", u"Work`0"},
                          {u"sfw_new", u"Work", u"Work`2"}, {u"sfw_2", u"None", u"Default`0"},
                          {u"sfw_4", u"", u"Default`0"}, {u"sfw_x", u"Elsewhere", u"Elsewhere`0"}}) {
        SessionInfo info;
        info.m_strGroup = c.group;
        EXPECT_EQ(store->SetLastUsedSession(info, c.id, groups), QXString(c.position)) << QXString(c.id).ToUtf8();
        // Each call also writes the position to the file at once, not only at shut-down.
        EXPECT_NE(read(user() / "session.ini").find("LASTUSEDSESSION=" + QXString(c.position).ToUtf8()),
                  std::string::npos);
        EXPECT_EQ(store->GetLastUsedSession(), QXString(c.position));
    }
}

TEST_F(EnvMngTest, NewInstallationListsTheDefaultsUntilTheFirstSave)
{
    // The shipped defaults list one session and the user has no copy yet.
    write(config() / "session.ini", "[LIST]\nsfw_DEF=\n[sfw_DEF]\nNAME=shipped\nGROUP=None\n");
    auto store = open();
    CEnvMng::GroupList groups;
    auto items = store->ListSessions(groups);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, QXString(u"shipped"));
    const QXString id = store->NewSessionId();
    // Once the user saves a session, the user's list replaces the shipped one instead of adding to
    // it.
    ASSERT_TRUE(store->SaveSession(record(u"mine", u"None"), id));
    // The map is cleared so the second listing starts from nothing.
    groups.clear();
    items = store->ListSessions(groups);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, id);
}

TEST_F(EnvMngTest, GroupsAreAddedOnce)
{
    auto store = open();
    EXPECT_TRUE(store->AddGroup(record(u"a", u"Work")));
    // A group already present, "None" and the empty name are not added, and each returns false.
    EXPECT_FALSE(store->AddGroup(record(u"b", u"Work")));
    EXPECT_FALSE(store->AddGroup(record(u"c", u"None")));
    EXPECT_FALSE(store->AddGroup(record(u"d", u"")));
    EXPECT_TRUE(store->AddGroup(record(u"e", u"Home")));
    // Saved at once, not only at shut-down.
    const std::string env = read(user() / "env.ini");
    EXPECT_EQ(env, "[GROUPLIST]\n0001=Work\nCNT=2\n0002=Home\n"); // updated in place, new key appended
    EXPECT_EQ(store->GetGroups(), (QXStringArray{u"Work", u"Home"}));
    // A damaged count neither runs away nor overflows.
    store->SetInt(CEnvMng::kEnvIni, u"GROUPLIST", u"CNT", 2147483647);
    EXPECT_FALSE(store->AddGroup(record(u"f", u"Other")));
    // A negative count reads as no groups.
    store->SetInt(CEnvMng::kEnvIni, u"GROUPLIST", u"CNT", -5);
    EXPECT_TRUE(store->GetGroups().empty());
}

TEST_F(EnvMngTest, MainRectangleAndShippedDefaults)
{
    ::setenv("QXSFTP_HOME", m_dir.c_str(), 1);
    CQXDirMng::GetInstance().Refresh();
    // The program's shipped config is copied over the temporary config folder, so the values
    // checked below come from the real resource files.
    fs::copy(fs::path(QX_SOURCE_DIR) / "resources" / "config", config(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    CEnvMng& store = CEnvMng::GetInstance();
    EXPECT_EQ(store.GetSessionFrameRect(), (CEnvMng::Rect{100, 80, 1124, 848}));
    CEnvMng::Rect rect{1, 2, 3, 4};
    EXPECT_FALSE(store.LoadMainRect(rect)); // nothing stored yet: leave the dialog be
    // On false the rectangle is zeroed, not left as {1, 2, 3, 4}.
    EXPECT_EQ(rect, CEnvMng::Rect{});
    CEnvMng::GroupList groups;
    EXPECT_TRUE(store.ListSessions(groups).empty());

    store.SaveMainRect({100, 50, 900, 450});
    EXPECT_FALSE(fs::exists(user() / "env.ini")); // written with the store at shut-down
    // A value in net.ini checks that DestroyInstance writes every changed file, not only env.ini.
    store.SetString(CEnvMng::kNetIni, u"KEPT", u"k", u"v");
    CEnvMng::DestroyInstance();
    // The keys come out in name order (height, startx, starty, width), not in the order the
    // rectangle lists them.
    EXPECT_NE(read(user() / "env.ini").find("[SFTPCLIENT]\ndefault_height=450\ndefault_startx=100\n"
                                            "default_starty=50\ndefault_width=900\n"),
              std::string::npos);
    EXPECT_EQ(read(user() / "net.ini"), "[KEPT]\nk=v\n");
    // GetInstance after DestroyInstance makes a new store, which reads the file just written.
    CEnvMng& again = CEnvMng::GetInstance();
    EXPECT_TRUE(again.LoadMainRect(rect));
    EXPECT_EQ(rect, (CEnvMng::Rect{100, 50, 900, 450}));
}

TEST_F(EnvMngTest, UnknownFileIndex)
{
    auto store = open();
    // Both 7 and -1 lie outside the known files, so each gives null.
    EXPECT_EQ(store->GetIniFile(7), nullptr);
    EXPECT_EQ(store->GetIniFile(-1), nullptr);
    // Setters on an unknown index do nothing, and the getters then give empty and 0.
    store->SetString(7, u"S", u"k", u"v");
    store->SetInt(7, u"S", u"k", 5);
    EXPECT_TRUE(store->GetString(7, u"S", u"k").IsEmpty());
    EXPECT_EQ(store->GetInt(7, u"S", u"k"), 0);
    EXPECT_FALSE(store->SaveFile(7));
    EXPECT_NE(store->GetIniFile(CEnvMng::kSessionIni), nullptr);
}

TEST_F(EnvMngTest, NewIdentifiersAvoidStoredOnes)
{
    auto store = open();
    // The form is sfw_ followed by 16 letters or digits.
    const std::regex form("sfw_[0-9A-Za-z]{16}");
    const QXString first = store->NewSessionId();
    ASSERT_TRUE(std::regex_match(first.ToUtf8(), form)) << first.ToUtf8();
    ASSERT_TRUE(store->SaveSession(record(u"one", u"None"), first));
    // Within the same millisecond a plain draw repeats itself; the store draws again.
    const QXString second = store->NewSessionId();
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::regex_match(second.ToUtf8(), form));

    // Take every identifier the clock-seeded draw can give (and some after), plus a
    // section that is not in the list: the next one is still free.
    std::set<QXString> taken;
    // Only the [LIST] key is written, with no section, for each seed.
    for (unsigned seed = 0; seed < 62000; ++seed) {
        const QXString id = QXString(u"sfw_") + QXRandomId::MakeFromSeed(seed, QXRandomId::kItemIdLength);
        // Every other one stored in upper case: still the same name in the file.
        QXString stored(id);
        // The store must treat an upper-cased key as the same name. Otherwise it could return the
        // original identifier, which taken holds, and the last check would fail.
        if (seed % 2) {
            std::u16string upper = id.Str();
            for (char16_t& c : upper)
                if (c >= u'a' && c <= u'z')
                    c = static_cast<char16_t>(c - u'a' + u'A');
            stored = QXString(std::u16string_view(upper));
        }
        store->SetString(CEnvMng::kSessionIni, u"LIST", stored, QXString());
        taken.insert(id);
    }
    const QXString orphan = QXString(u"sfw_") + QXRandomId::MakeFromSeed(62000, QXRandomId::kItemIdLength);
    // The orphan has a section but no list entry, and NewSessionId must avoid it too.
    store->SetString(CEnvMng::kSessionIni, orphan, u"NAME", u"orphan");
    taken.insert(orphan);
    const QXString fresh = store->NewSessionId();
    EXPECT_TRUE(std::regex_match(fresh.ToUtf8(), form));
    EXPECT_EQ(taken.count(fresh), 0u);
}

TEST_F(EnvMngTest, UnstorableNameDoesNotCorruptTheStore)
{
    auto store = open();
    const QXString id = store->NewSessionId();
    SessionInfo info = record(u"evil", u"None");
    // The name holds a line break and a section header, which would add a list entry if written as
    // it stands. SaveSession refuses it.
    info.m_strName = u"evil\n[LIST]\nsfw_injected=";
    EXPECT_FALSE(store->SaveSession(info, id));
    store.reset();
    // After the refused save, the reopened store lists the session once under its own identifier,
    // with its host, and no sfw_injected entry.
    store = open();
    CEnvMng::GroupList groups;
    const auto items = store->ListSessions(groups);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, id);
    EXPECT_EQ(store->LoadSession(id).m_strHost, QXString(u"files.example.org"));
}

TEST_F(EnvMngTest, SavingAllWritesOnlyFilesWithSomethingToWrite)
{
    auto store = open();
    // Nothing changed: nothing to write is no failure, and no user copy appears.
    EXPECT_TRUE(store->SaveAllFiles());
    // net.ini has no change yet, so no user copy of it is written.
    EXPECT_FALSE(fs::exists(user() / "net.ini"));
    store->SetString(CEnvMng::kNetIni, u"LINKS", u"BLOG", u"https://blog.example.org/");
    EXPECT_TRUE(store->SaveAllFiles());
    EXPECT_NE(read(user() / "net.ini").find("BLOG=https://blog.example.org/"), std::string::npos);
    // Only net.ini changed, so env.ini still has no user copy.
    EXPECT_FALSE(fs::exists(user() / "env.ini"));
    // A file that cannot be written is reported.
    fs::remove(user() / "net.ini");
    // A directory in the file's place makes the write fail.
    fs::create_directory(user() / "net.ini");
    store->SetString(CEnvMng::kNetIni, u"LINKS", u"BLOG", u"https://other.example.org/");
    EXPECT_FALSE(store->SaveAllFiles());
}
