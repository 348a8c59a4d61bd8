/*
 * Tests CQXINIFileMng through the IniMngTest fixture, which places config and user INI files under
 * a temporary home. Each value lives in layers: kConfig holds the defaults, kUser the user's copy,
 * and kMerged returns the user value unless it is missing or empty, then falls back to the
 * default. Writes and deletions take effect only on the user layer. Save writes them into the user
 * copy, applying pending deletions before new values and keeping lines it does not parse.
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

TEST_F(IniMngTest, UserValueHidesDefaultUnlessEmpty)
{
    writeConfig("net.ini", "[HOST]\nPORT=22\nNAME=default\nONLYDEFAULT=d\n");
    writeUser("net.ini", "[HOST]\nPORT=2222\nNAME=\nONLYUSER=u\n");
    CQXINIFileMng ini;
    ASSERT_TRUE(ini.Load(u"net.ini"));
    EXPECT_EQ(ini.GetInt(u"HOST", u"PORT", kMerged), 2222);
    EXPECT_EQ(ini.GetInt(u"HOST", u"PORT", kConfig), 22);
    EXPECT_EQ(ini.GetString(u"HOST", u"NAME", kMerged), QXString(u"default")); // empty user value falls back
    EXPECT_EQ(ini.GetString(u"HOST", u"NAME", kUser), QXString());
    EXPECT_EQ(ini.GetString(u"HOST", u"ONLYDEFAULT", kMerged), QXString(u"d"));
    EXPECT_EQ(ini.GetString(u"HOST", u"ONLYUSER", kConfig), QXString());
    EXPECT_EQ(ini.GetString(u"host", u"PORT", kMerged), QXString()); // names are exact in memory
    ini.SetString(u"HOST", u"PORT", u"", kUser);
    // Emptying the user value makes the merged read fall back to the default 22.
    EXPECT_EQ(ini.GetInt(u"HOST", u"PORT", kMerged), 22);
    // Layer 0 keys: the user's when it has any, else the defaults'.
    EXPECT_EQ(ini.GetKeys(u"HOST", kMerged), (QXStringArray{u"NAME", u"ONLYUSER", u"PORT"}));
    ini.DeleteKey(u"HOST", u"NAME", kUser);
    ini.DeleteKey(u"HOST", u"ONLYUSER", kUser);
    ini.DeleteKey(u"HOST", u"PORT", kUser);
    // Once every user key is deleted, the merged keys are the defaults'. Keys come back sorted,
    // not in file order, where PORT came first.
    EXPECT_EQ(ini.GetKeys(u"HOST", kMerged), (QXStringArray{u"NAME", u"ONLYDEFAULT", u"PORT"}));
    // Writing layer 0 or deleting outside layer 2 does nothing.
    ini.SetString(u"HOST", u"X", u"1", kMerged);
    ini.DeleteKey(u"HOST", u"PORT", kConfig);
    ini.DeleteSection(u"HOST", kMerged);
    EXPECT_EQ(ini.GetString(u"HOST", u"X", kMerged), QXString());
    // PORT is still 22, which shows the delete on kConfig was ignored.
    EXPECT_EQ(ini.GetInt(u"HOST", u"PORT", kMerged), 22);
}

TEST_F(IniMngTest, TypedReadsAndWrites)
{
    CQXINIFileMng ini;
    struct IntCase {
        const char16_t* text;
        int32_t value;
    };
    // Parsing skips leading blanks, accepts a sign and stops at the first non-digit; no digits
    // gives 0. Out-of-range text clamps to INT32_MAX or INT32_MIN.
    for (const IntCase& c : {IntCase{u"42", 42}, {u"42abc", 42}, {u"abc", 0}, {u"-7", -7}, {u"  12", 12},
                             {u"+5", 5}, {u"", 0}, {u"99999999999", INT32_MAX}, {u"-99999999999", INT32_MIN},
                             {u"2147483647", INT32_MAX}, {u"-2147483648", INT32_MIN}}) {
        ini.SetString(u"S", u"I", c.text, kUser);
        EXPECT_EQ(ini.GetInt(u"S", u"I", kMerged), c.value) << QXString(c.text).ToUtf8();
    }
    EXPECT_EQ(ini.GetInt(u"S", u"missing", kMerged), 0);
    EXPECT_EQ(ini.GetInt(u"S", u"missing", kMerged, 30), 30);
    ini.SetString(u"S", u"I", u"", kUser);
    // An empty value gets the fallback too, not 0.
    EXPECT_EQ(ini.GetInt(u"S", u"I", kMerged, 30), 30);
    ini.SetInt(u"S", u"I", -15, kUser);
    EXPECT_EQ(ini.GetString(u"S", u"I", kUser), QXString(u"-15"));
    EXPECT_EQ(ini.GetInt(u"S", u"I", kMerged, 30), -15);

    struct BoolCase {
        const char16_t* text;
        bool value;
    };
    // Only the exact text "0" is false. An empty value, "00", " 0" and words such as "no" are all
    // true.
    for (const BoolCase& c : {BoolCase{u"0", false}, {u"1", true}, {u"", true}, {u"no", true}, {u"false", true},
                              {u"00", true}, {u" 0", true}}) {
        ini.SetString(u"S", u"B", c.text, kUser);
        EXPECT_EQ(ini.GetBool(u"S", u"B", kMerged), c.value) << QXString(c.text).ToUtf8();
    }
    // A missing key reads as true.
    EXPECT_TRUE(ini.GetBool(u"S", u"missing", kMerged));
    ini.SetBool(u"S", u"B", false, kUser);
    EXPECT_EQ(ini.GetString(u"S", u"B", kUser), QXString(u"0"));
    ini.SetBool(u"S", u"B", true, kUser);
    EXPECT_EQ(ini.GetString(u"S", u"B", kUser), QXString(u"1"));
}

TEST_F(IniMngTest, LoadSplitsEachLineAtItsFirstTwoEquals)
{
    // "KEY=first=second" keeps only "first", blanks around key and value are trimmed, a line
    // without '=' becomes a key, and "=nokey" is dropped for lack of a key.
    writeUser("env.ini", "[S]\nKEY=first=second\n  SPACED = x  \nNOEQUALS\n=nokey\n");
    CQXINIFileMng ini;
    ini.Load(u"env.ini");
    EXPECT_EQ(ini.GetString(u"S", u"KEY", kUser), QXString(u"first"));
    EXPECT_EQ(ini.GetString(u"S", u"SPACED", kUser), QXString(u"x"));
    EXPECT_EQ(ini.GetKeys(u"S", kUser), (QXStringArray{u"KEY", u"NOEQUALS", u"SPACED"}));
}

TEST_F(IniMngTest, SaveWritesUserCopyAndDeletionsFallBackToDefaults)
{
    writeConfig("session.ini", "[sfw_1]\nNAME=default name\n[LIST]\nsfw_1=\n");
    writeUser("session.ini", "; kept comment\n[sfw_1]\nNAME=user name\nPORT=22\n[LIST]\nsfw_1=\n");
    CQXINIFileMng ini;
    ini.Load(u"session.ini");
    EXPECT_EQ(ini.GetString(u"sfw_1", u"NAME", kMerged), QXString(u"user name"));
    ini.DeleteSection(u"sfw_1", kUser);
    ini.SetString(u"LIST", u"sfw_2", u"", kUser);
    ASSERT_TRUE(ini.Save(u"session.ini"));
    // The user file keeps its comment line, loses [sfw_1] and gains sfw_2 in [LIST].
    EXPECT_EQ(readUser("session.ini"), "; kept comment\n[LIST]\nsfw_1=\nsfw_2=\n");
    // With the user section gone, the merged read falls back to the default.
    EXPECT_EQ(ini.GetString(u"sfw_1", u"NAME", kMerged), QXString(u"default name"));
    CQXINIFileMng again;
    again.Load(u"session.ini");
    EXPECT_EQ(again.GetString(u"sfw_1", u"NAME", kMerged), QXString(u"default name"));
    EXPECT_EQ(again.GetKeys(u"LIST", kMerged), (QXStringArray{u"sfw_1", u"sfw_2"}));
}

TEST_F(IniMngTest, SaveWithNothingToWriteWritesNothing)
{
    CQXINIFileMng ini;
    ini.Load(u"net.ini");
    // With no file and no change, Save returns false and creates nothing.
    EXPECT_FALSE(ini.Save(u"net.ini"));
    EXPECT_FALSE(fs::exists(m_home / "user" / "net.ini"));
    // The user folder is created on the first real save, private to the user.
    ini.SetString(u"A", u"k", u"v", kUser);
    ASSERT_TRUE(ini.Save(u"net.ini"));
    EXPECT_EQ(readUser("net.ini"), "[A]\nk=v\n");
    // The user folder is created with mode 0700.
    EXPECT_EQ(fs::status(m_home / "user").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(IniMngTest, DeletingTheLastSectionReachesTheFile)
{
    writeUser("net.ini", "[ONLY]\nk=v\n");
    CQXINIFileMng ini;
    ini.Load(u"net.ini");
    ini.DeleteSection(u"ONLY", kUser);
    EXPECT_TRUE(ini.Save(u"net.ini"));
    // Deleting the only section leaves an empty file; a second Save finds nothing to write.
    EXPECT_EQ(readUser("net.ini"), "");
    EXPECT_FALSE(ini.Save(u"net.ini")); // nothing left to write
}

TEST_F(IniMngTest, DeletionsComeBeforeNewValues)
{
    writeUser("session.ini", "[S]\nold=1\nk=1\n[LIST]\na=\nb=\n");
    CQXINIFileMng ini;
    ini.Load(u"session.ini");
    ini.DeleteSection(u"S", kUser);
    ini.SetString(u"S", u"new", u"2", kUser);      // the section is written again after its deletion
    ini.DeleteKey(u"LIST", u"a", kUser);
    ini.DeleteKey(u"LIST", u"b", kUser);           // several pending keys of one section
    ini.SetString(u"LIST", u"a", u"", kUser);      // and one of them set again
    ASSERT_TRUE(ini.Save(u"session.ini"));
    // [S] is first removed, then written again at the end after a blank line. In [LIST], both
    // deletions are applied before "a" is set again, so only "a=" remains.
    EXPECT_EQ(readUser("session.ini"), "[LIST]\na=\n\n[S]\nnew=2\n");
}

TEST_F(IniMngTest, UnstorableValueNeitherCorruptsNorStopsTheSave)
{
    CQXINIFileMng ini;
    ini.SetString(u"sfw_1", u"NAME", u"evil\n[LIST]\nsfw_x=", kUser);
    ini.SetString(u"sfw_1", u"HOSTNAME", u"example.org", kUser);
    // The value containing newlines cannot be stored. Save returns false but still writes the
    // other key.
    EXPECT_FALSE(ini.Save(u"session.ini"));
    EXPECT_EQ(readUser("session.ini"), "[sfw_1]\nHOSTNAME=example.org\n");
    CQXINIFileMng again;
    again.Load(u"session.ini");
    // The text inside the rejected value never became a [LIST] section.
    EXPECT_TRUE(again.GetKeys(u"LIST", kMerged).empty());
}

TEST_F(IniMngTest, GarbageFilesLoadWhatTheyCan)
{
    // The explicit length keeps the leading NUL byte, which a plain C string would cut off.
    std::string data("\x00\x01\x02\xFF[\xFE\n", 7);
    data += "[S]\n";
    data += "good=1\n";
    data += "line without equals\n";
    data += "huge=" + std::string(1024 * 1024, 'h') + "\n";
    // A header without its closing bracket still starts section T, as the read of "t" shows.
    data += "[T\n";
    data += "t=2\n";
    data += "bad=\xC3\x28\n";
    writeUser("env.ini", data);
    CQXINIFileMng ini;
    ASSERT_TRUE(ini.Load(u"env.ini"));
    EXPECT_EQ(ini.GetString(u"S", u"good", kUser), QXString(u"1"));
    EXPECT_EQ(ini.GetString(u"S", u"huge", kUser).GetLength(), 1024u * 1024u);
    EXPECT_EQ(ini.GetString(u"T", u"t", kUser), QXString(u"2"));
    // \xC3 followed by '(' is not valid UTF-8: the bad byte becomes U+FFFD and '(' is kept.
    EXPECT_EQ(ini.GetString(u"T", u"bad", kUser), QXString(u"\uFFFD("));
    // The three keys of S are good, the line without '=', and huge.
    EXPECT_TRUE(ini.GetKeys(u"S", kUser).size() == 3u);
    // Saving keeps the lines it does not understand.
    ini.SetString(u"S", u"good", u"2", kUser);
    ASSERT_TRUE(ini.Save(u"env.ini"));
    const std::string saved = readUser("env.ini");
    // The unparsed leading bytes survive the save unchanged.
    EXPECT_EQ(saved.substr(0, 6), std::string("\x00\x01\x02\xFF[\xFE", 6));
    EXPECT_NE(saved.find("good=2\n"), std::string::npos);
}

TEST_F(IniMngTest, LongSessionListsLoadWhole)
{
    // More sections and keys than the raw readers' fixed sizes hold.
    std::string data = "[LIST]\n";
    // 400 list keys and 400 sections, each name with 16 digits.
    for (int i = 0; i < 400; ++i)
        data += "sfw_" + std::to_string(1000000000000000LL + i) + "=\n";
    for (int i = 0; i < 400; ++i)
        data += "[sfw_" + std::to_string(1000000000000000LL + i) + "]\nNAME=n" + std::to_string(i) + "\n";
    writeUser("session.ini", data);
    CQXINIFileMng ini;
    ini.Load(u"session.ini");
    EXPECT_EQ(ini.GetKeys(u"LIST", kMerged).size(), 400u);
    EXPECT_EQ(ini.GetString(u"sfw_1000000000000399", u"NAME", kMerged), QXString(u"n399"));
}

TEST_F(IniMngTest, ExplicitFoldersAndUnreadableUserCopy)
{
    const fs::path config = m_home / "c2";
    const fs::path user = m_home / "u2" / "deeper";
    fs::create_directories(config);
    write(config / "x.ini", "[A]\nk=default\n");
    // Explicit config and user folders replace the fixture's. The user folder is two levels deep
    // and does not exist yet; Save creates it.
    CQXINIFileMng ini(QXString(config.string()), QXString(user.string()));
    ini.Load(u"x.ini");
    EXPECT_EQ(ini.GetString(u"A", u"k", kMerged), QXString(u"default"));
    ini.SetString(u"A", u"k", u"mine", kUser);
    ASSERT_TRUE(ini.Save(u"x.ini"));
    EXPECT_EQ(read(user / "x.ini"), "[A]\nk=mine\n");
    // A user copy that cannot be read is never replaced.
    fs::remove(user / "x.ini");
    // A folder where the user copy should be makes Save fail and is left in place.
    fs::create_directory(user / "x.ini");
    EXPECT_FALSE(ini.Save(u"x.ini"));
    EXPECT_TRUE(fs::is_directory(user / "x.ini"));
}
