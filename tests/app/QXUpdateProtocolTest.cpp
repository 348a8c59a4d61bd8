/*
 * Checks QXUpdateProtocol's static text functions against tables of inputs. It covers the JSON
 * request bodies it builds, how it reads an answer and an installer location from any text, how it
 * splits an installer URL into an encoded path and a file name, and which file names it accepts.
 * Each table test loops over its cases under SCOPED_TRACE, so a failure names the input that
 * caused it. No network or shared state is involved.
 */
#include "app/QXUpdateProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QXUpdateProtocolTest, InputsAreCompactSortedJsonWithALineFeed)
{
    // The expected bodies have sorted keys, no spaces and a closing line feed. The app name and OS
    // are fixed, and only the version comes from the caller.
    EXPECT_EQ(QXUpdateProtocol::VersionCheckInput(u"0.1.0.0").ToUtf8(),
              "{\"appname\":\"QXSFTPClient\",\"appos\":\"Linux\",\"appversion\":\"0.1.0.0\"}\n");
    EXPECT_EQ(QXUpdateProtocol::InstallerUrlInput().ToUtf8(), "{\"appname\":\"QXSFTPClient\",\"appos\":\"Linux\"}\n");
    // A version text that needs escaping stays one valid JSON text.
    EXPECT_EQ(QXUpdateProtocol::VersionCheckInput(u"1\"2").ToUtf8(),
              "{\"appname\":\"QXSFTPClient\",\"appos\":\"Linux\",\"appversion\":\"1\\\"2\"}\n");
}

// In this table bValid is true exactly when the top level is an object whose msgcode is a string.
// msg is kept only when it is a string, and it is read even when the code is not valid, as the
// {"msgcode":1,"msg":"x"} case shows. Truncated, empty or HTML text gives empty fields.
TEST(QXUpdateProtocolTest, AnswersAreReadWhateverTheirShape)
{
    struct Case {
        const char* text;
        bool valid;
        const char* code;
        const char* msg;
    } cases[] = {
        {R"({"msgcode":"0000","msg":"Latest"})", true, "0000", "Latest"},
        {R"({"msgcode":"0001"})", true, "0001", ""},
        {R"({"msgcode":"0100","msg":{"a":1}})", true, "0100", ""},
        {R"({"msgcode":"0100","msg":7})", true, "0100", ""},
        {R"({"lang":"kr", "msg":"URL Not Found!", "msgcode":"-999", "nextflag":"L"})", true, "-999", "URL Not Found!"},
        {R"({"msgcode":1,"msg":"x"})", false, "", "x"},
        {R"({"msgcode":null})", false, "", ""},
        {R"({"msg":"no code"})", false, "", "no code"},
        {R"(["msgcode","0000"])", false, "", ""},
        {R"("0000")", false, "", ""},
        {"", false, "", ""},
        {"<html><body>502 Bad Gateway</body></html>", false, "", ""},
        {R"({"msgcode":"0000")", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QXUpdateProtocol::Answer answer = QXUpdateProtocol::ReadAnswer(QXString(c.text));
        EXPECT_EQ(answer.bValid, c.valid);
        EXPECT_EQ(answer.sCode.ToUtf8(), c.code);
        EXPECT_EQ(answer.sMsg.ToUtf8(), c.msg);
    }
}

// The output holds 100000 unclosed brackets; reading must still return, with no file URL.
TEST(QXUpdateProtocolTest, DeepNestingIsNoAnswer)
{
    std::string text = R"({"msgcode":"0000","output":)";
    text += std::string(100000, '[');
    EXPECT_FALSE(QXUpdateProtocol::ReadLocation(QXString(text)).bHasFileUrl);
}

TEST(QXUpdateProtocolTest, LocationsAreReadWhateverTheirShape)
{
    // sum is 64 uppercase 'A', and the expected sSha256 is 64 lowercase 'a', so an accepted
    // checksum comes back lowercased. A wrong length ("abc"), a non-hex character ('g') or a
    // non-string sha256 keeps the URL but clears bChecksumValid. An absent sha256 counts as valid
    // and leaves the text empty.
    const std::string sum(64, 'A');
    struct Case {
        std::string text;
        bool hasUrl;
        const char* url;
        bool checksumValid;
        std::string sha;
    } cases[] = {
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":"/var/www/html/a.deb"}}})", true, "/var/www/html/a.deb",
         true, ""},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":"/var/www/html/a.deb","sha256":")" + sum + R"("}}})",
         true, "/var/www/html/a.deb", true, std::string(64, 'a')},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":"/x","sha256":"abc"}}})", true, "/x", false, ""},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":"/x","sha256":5}}})", true, "/x", false, ""},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":"/x","sha256":")" + std::string(63, 'a') + "g" +
             R"("}}})",
         true, "/x", false, ""},
        {R"({"msgcode":"0000","output":"x"})", false, "", true, ""},
        {R"({"msgcode":"0000","output":{"outblk1":"x"}})", false, "", true, ""},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":5}}})", false, "", true, ""},
        {R"({"msgcode":"0000","output":{"outblk1":{"fileurl":["/var/www/html/a"]}}})", false, "", true, ""},
        {R"({"msgcode":"0000","output":[{"outblk1":{"fileurl":"/var/www/html/a"}}]})", false, "", true, ""},
        {R"({"msgcode":"0000"})", false, "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QXUpdateProtocol::Location location = QXUpdateProtocol::ReadLocation(QXString(c.text));
        // Every case carries "msgcode":"0000", so the answer stays valid even where the location's
        // shape is wrong.
        EXPECT_TRUE(location.answer.bValid);
        EXPECT_EQ(location.bHasFileUrl, c.hasUrl);
        EXPECT_EQ(location.sFileUrl.ToUtf8(), c.url);
        EXPECT_EQ(location.bChecksumValid, c.checksumValid);
        EXPECT_EQ(location.sSha256.ToUtf8(), c.sha);
    }
}

TEST(QXUpdateProtocolTest, InstallerPathsAreCheckedAndEncoded)
{
    // The URL must contain "/var/www/html/". The path is what follows the first such marker, with
    // each UTF-8 byte outside the plain set percent-encoded: é becomes %C3%A9, % becomes %25, and
    // space, ?, # and + are encoded too. Folders such as "sub dir" pass, but the last segment must
    // be a plain file name. Empty segments, "." or ".." anywhere, and a trailing slash are
    // refused.
    struct Case {
        const char* url;
        bool ok;
        const char* path;
        const char* name;
    } cases[] = {
        {"/var/www/html/qxsftp_0.2.0_amd64.deb", true, "qxsftp_0.2.0_amd64.deb", "qxsftp_0.2.0_amd64.deb"},
        {"http://update.example/var/www/html/linux/QXSFTP-0.2.AppImage", true, "linux/QXSFTP-0.2.AppImage",
         "QXSFTP-0.2.AppImage"},
        {"/var/www/html/sub dir/v1?x#y/pkg+1.deb", true, "sub%20dir/v1%3Fx%23y/pkg%2B1.deb", "pkg+1.deb"},
        {"/var/www/html/\xc3\xa9t\xc3\xa9/a.deb", true, "%C3%A9t%C3%A9/a.deb", "a.deb"},
        {"/var/www/html/a%2F..%2Fb/_a.deb", true, "a%252F..%252Fb/_a.deb", "_a.deb"},
        // Only the first marker counts.
        {"/var/www/html/var/www/html/a.deb", true, "var/www/html/a.deb", "a.deb"},
        {"/var/www/a.deb", false, "", ""},
        {"", false, "", ""},
        {"/var/www/html/", false, "", ""},
        {"/var/www/html/dir/", false, "", ""},
        {"/var/www/html//a.deb", false, "", ""},
        {"/var/www/html/../etc/a.deb", false, "", ""},
        {"/var/www/html/x/../a.deb", false, "", ""},
        {"/var/www/html/./a.deb", false, "", ""},
        {"/var/www/html/..", false, "", ""},
        {"/var/www/html/x/.", false, "", ""},
        {"/var/www/html/.hidden", false, "", ""},
        {"/var/www/html/-rf", false, "", ""},
        {"/var/www/html/a?b=1", false, "", ""},
        {"/var/www/html/a b.deb", false, "", ""},
        {"/var/www/html/a\\b.deb", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Both outputs start as "unchanged", so the checks below prove that a refused URL leaves
        // them untouched.
        QXString path = u"unchanged";
        QXString name = u"unchanged";
        EXPECT_EQ(QXUpdateProtocol::SplitInstallerPath(QXString(c.url), path, name), c.ok);
        EXPECT_EQ(path.ToUtf8(), c.ok ? c.path : "unchanged");
        EXPECT_EQ(name.ToUtf8(), c.ok ? c.name : "unchanged");
    }
}

TEST(QXUpdateProtocolTest, PlainFileNames)
{
    // longest is 128 characters, one 'a' and then 127 'b'. It passes while 129 fails, so 128 is
    // the limit.
    const std::string longest = "a" + std::string(127, 'b');
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"a", true},          {"qxsftp_0.2.0+b1_amd64.deb", true}, {"_a", true},  {"+a", true},
        {"A-9", true},        {longest, true},                     {longest + "c", false},
        {"", false},          {".a", false},                       {"-a", false}, {"..", false},
        {"a/b", false},       {"a b", false},                      {"a:b", false}, {"\xc3\xa9", false},
        {"a\nb", false},      {"a~", false},
    };
    // In this table letters, digits, '.', '_', '+' and '-' pass, but a name may not start with '.'
    // or '-'. Space, '/', ':', '~', a newline and non-ASCII bytes fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXUpdateProtocol::IsPlainFileName(QXString(c.name)), c.ok);
    }
}

} // namespace
