/*
 * Tests for QXString and the helpers built on it. They cover UTF-8 to UTF-16 conversion and back,
 * replacement of bad input with U+FFFD, substring, search and right trim, the printf-like Format
 * with text arguments, QXStringArray::Split, and the QXRandomId label maker.
 */
#include "common/QXRandomId.h"
#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <gtest/gtest.h>

#include <set>

TEST(QXString, Utf8RoundTripKeepsBmpAndNonBmpCharacters)
{
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"; // a, é, 中, 😀, z
    const QXString s(utf8);
    // Code units: a 1, é 1, 中 1, the emoji 2, z 1, for 6.
    ASSERT_EQ(s.GetLength(), 6u); // the emoji is a surrogate pair
    EXPECT_EQ(s[1], u'\u00e9');
    EXPECT_EQ(s[2], u'\u4e2d');
    EXPECT_EQ(s[3], 0xD83D);
    EXPECT_EQ(s[4], 0xDE00);
    EXPECT_EQ(s.ToUtf8(), utf8);
}

TEST(QXString, InvalidUtf8AndLoneSurrogatesBecomeReplacementCharacters)
{
    struct Case {
        std::string in;
        std::u16string expected;
    } cases[] = {
        {"a\xFFz", u"a\uFFFDz"},            // stray byte
        {"a\xC3", u"a\uFFFD"},              // cut short at the end
        {"\xC0\xAF", u"\uFFFD"},            // overlong slash: never a "/"
        {"\xED\xA0\x80", u"\uFFFD"},        // encoded surrogate
        {"\xE4\xB8z", u"\uFFFDz"},          // cut short in the middle
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXString(c.in).Str(), c.expected) << c.in;
    // A lone high surrogate going out to UTF-8 becomes the replacement character's encoding
    // instead of invalid bytes.
    EXPECT_EQ(QXString(std::u16string(1, char16_t(0xD800))).ToUtf8(), "\xEF\xBF\xBD");
}

TEST(QXString, PartsSearchAndTrim)
{
    const QXString path(u"/home/user/file.txt  ");
    EXPECT_EQ(path.Left(5), QXString(u"/home"));
    EXPECT_EQ(path.Mid(6, 4), QXString(u"user"));
    EXPECT_EQ(path.Mid(6), QXString(u"user/file.txt  "));
    // A start past the end gives an empty string rather than failing.
    EXPECT_EQ(path.Mid(100), QXString());
    // The result is the index of the last '/', here 10, and -1 when the character is absent.
    EXPECT_EQ(path.ReverseFind(u'/'), 10);
    EXPECT_EQ(path.ReverseFind(u'\\'), -1);
    QXString t(path);
    EXPECT_EQ(t.TrimRight(), QXString(u"/home/user/file.txt"));
    QXString blanks(u" \t \r\n");
    // Tab, carriage return and line feed all count as blanks, so a string of only those trims to
    // empty.
    EXPECT_TRUE(blanks.TrimRight().IsEmpty());
}

TEST(QXString, FormatsLikePrintfWithTextArguments)
{
    const QXString name(u"d\u00e9j\u00e0");
    EXPECT_EQ(QXString::Format(u"%s File Upload Success!", name), QXString(u"d\u00e9j\u00e0 File Upload Success!"));
    // A narrow format string is accepted as well, mixing a QXString and a plain char string as %s
    // arguments.
    EXPECT_EQ(QXString::Format("%s\\%s", QXString("a"), "b"), QXString("a\\b"));
    EXPECT_EQ(QXString::Format(u"[%02u:%02u:%03u]", 5u, 7u, 9u), QXString("[05:07:009]"));
    EXPECT_EQ(QXString::Format(u"%d`%d`%d`%d", -1, 0, 300, 2147483647), QXString("-1`0`300`2147483647"));
    EXPECT_EQ(QXString::Format(u"%lld/%llu", -5000000000LL, 18446744073709551615ULL),
              QXString("-5000000000/18446744073709551615"));
    EXPECT_EQ(QXString::Format(u"%02X ", static_cast<unsigned char>(0xAB)), QXString("AB "));
    // An int given to %c prints as its character.
    EXPECT_EQ(QXString::Format(u"%c%c", '0' + 2, 255 == 255 ? 'x' : 'y'), QXString("2x"));
    EXPECT_EQ(QXString::Format(u"%-5s|%5s|%.2s", "ab", "cd", "efgh"), QXString("ab   |   cd|ef"));
    EXPECT_EQ(QXString::Format(u"%.1f%%", 12.25), QXString("12.2%"));
    EXPECT_EQ(QXString::Format(u"%s%04d", QXString("ABC"), 7), QXString("ABC0007"));
    // Missing or mismatched arguments format as nothing instead of reading garbage.
    EXPECT_EQ(QXString::Format(u"[%s][%d]"), QXString("[][]"));
    // A text argument for %d formats as nothing.
    EXPECT_EQ(QXString::Format(u"[%d]", "text"), QXString("[]"));
    // An unknown conversion is copied through as written, and the unused argument is ignored.
    EXPECT_EQ(QXString::Format(u"100%y", 1), QXString("100%y"));
}

TEST(QXStringArray, SplitTrimsTheEndsAndKeepsEmptyFields)
{
    struct Case {
        QXString text;
        char16_t separator;
        std::vector<QXString> parts;
    } cases[] = {
        {u"  key=value  ", u'=', {u"key", u"value"}},
        {u"a==b", u'=', {u"a", u"", u"b"}},
        {u"/home/user", u'/', {u"", u"home", u"user"}},
        {u"1`2``4`", u'`', {u"1", u"2", u"", u"4", u""}},
        {u"novalue", u'=', {u"novalue"}},
        {u"", u'=', {u""}},
        {u" a = b ", u'=', {u"a ", u" b"}},
    };
    for (const auto& c : cases) {
        // Only the two ends of the whole text are trimmed, not each field, so " a = b " splits
        // into "a " and " b". Empty text gives one empty field.
        const QXStringArray parts = QXStringArray::Split(c.text, c.separator);
        EXPECT_EQ(std::vector<QXString>(parts.begin(), parts.end()), c.parts) << c.text.ToUtf8();
    }
}

TEST(QXRandomId, DrawsFromTheAlphabetAndRepeatsForTheSameSeed)
{
    const QXString a = QXRandomId::MakeFromSeed(12345, QXRandomId::kItemIdLength);
    ASSERT_EQ(a.GetLength(), 16u);
    for (char16_t c : a.Str())
        EXPECT_NE(std::u16string_view(QXRandomId::kAlphabet).find(c), std::u16string_view::npos);
    EXPECT_EQ(a, QXRandomId::MakeFromSeed(12345, 16));
    EXPECT_NE(a, QXRandomId::MakeFromSeed(12346, 16));
    EXPECT_EQ(QXRandomId::Make(QXRandomId::kPrefixLength).GetLength(), 12u);
    // QXRandomId::Make takes no seed, and two labels made back to back must still differ.
    EXPECT_NE(QXRandomId::Make(16), QXRandomId::Make(16)) << "labels made at once still differ";
    // A minute of seeds gives many different labels.
    std::set<std::u16string> seen;
    // Seeds 0, 7, …, 59997 are 8572 draws, so fewer than 72 may repeat an earlier label.
    for (unsigned seed = 0; seed < 60000; seed += 7)
        seen.insert(QXRandomId::MakeFromSeed(seed, 16).Str());
    EXPECT_GT(seen.size(), 8500u);
}
