#include "app/QXPasswordScrambler.h"

#include <gtest/gtest.h>

namespace {

using S = QXPasswordScrambler;

// The stored form as builds before the two fixes wrote it: the scrambled codes up to
// the first 0, codes up to 255 only. Kept here to prove those texts still decode.
QXString legacyEncrypt(const QXString& key, const QXString& password)
{
    std::u16string out;
    const char16_t* hex = u"0123456789ABCDEF";
    for (size_t i = 0; i < password.GetLength(); ++i) {
        const char16_t c = static_cast<char16_t>(password[i] ^ key[i % key.GetLength()]);
        if (c == 0)
            break;
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
            c == u'_' || c == u'.') {
            out += c;
        } else {
            out += u'%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return QXString(std::u16string_view(out));
}

// The reading of those builds: percent-decoding, then the codes up to the first 0.
QXString legacyDecrypt(const QXString& key, const QXString& stored)
{
    auto value = [](char16_t c) { return static_cast<unsigned>((c > u'9' ? c - 55 : c - 48) & 15); };
    std::u16string decoded;
    const std::u16string& s = stored.Str();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'%' && i + 2 < s.size()) {
            decoded += static_cast<char16_t>(16 * value(s[i + 1]) + value(s[i + 2]));
            i += 2;
        } else {
            decoded += s[i];
        }
    }
    std::u16string out;
    for (size_t i = 0; i < decoded.size() && decoded[i] != 0; ++i)
        out += static_cast<char16_t>(decoded[i] ^ key[i % key.GetLength()]);
    return QXString(std::u16string_view(out));
}

} // namespace

TEST(PasswordScrambler, DeriveKey)
{
    EXPECT_EQ(S::DeriveKey(u"sfw_0123456789ABCDEF"), QXString(u"0123456789ABCDEF"));
    EXPECT_EQ(S::DeriveKey(u"SFW_abcdefghijklmnop"), QXString(u"abcdefghijklmnop"));
    EXPECT_EQ(S::DeriveKey(u"sfw_ab_sfw_cdSFW_"), QXString(u"ab_cd"));
    EXPECT_EQ(S::DeriveKey(u"Sfw_x"), QXString(u"Sfw_x"));
}

TEST(PasswordScrambler, WorkedExamples)
{
    struct Case {
        const char16_t* key;
        const char16_t* password;
        const char16_t* stored;
    };
    // Worked by hand: S^0=c e^1=T c^2=Q r^3=A e^4=Q t^5=A; p^A=1 @^B=0x02 s^C=0 s^D=7;
    // a and A differ only in case: 0x20.
    for (const Case& c : {Case{u"0123456789ABCDEF", u"Secret", u"cTQAQA"}, {u"ABCD", u"p@ss", u"1%0207"},
                          {u"A", u"a", u"%20"}, {u"AB", u"", u""}}) {
        EXPECT_EQ(S::Encrypt(c.key, c.password), QXString(c.stored)) << QXString(c.password).ToUtf8();
        EXPECT_EQ(S::Decrypt(c.key, c.stored), QXString(c.password)) << QXString(c.stored).ToUtf8();
    }
    EXPECT_EQ(S::PercentDecode(u"%41"), QXString(u"A"));
    EXPECT_EQ(S::PercentDecode(u"%4a"), QXString(std::u16string(1, char16_t(74))));
    EXPECT_EQ(S::PercentDecode(u"%4A%20x"), QXString(u"J x"));
    EXPECT_EQ(S::PercentEncode(u"a b=c%"), QXString(u"a%20b%3Dc%25"));
}

TEST(PasswordScrambler, RoundTripsTheFormerlyLostPasswords)
{
    const QXString key = S::DeriveKey(u"sfw_0123456789ABCDEF");
    const QXString passwords[] = {
        u"0bc",                    // first character equal to the key's: code 0 at once
        u"x1y2z3",                 // code 0 in the middle
        u"0123456789ABCDEF0123",  // every code 0, past the key's length
        u"пароль",                 // codes above 255
        u"密码🔑é",                // CJK, a surrogate pair, Latin-1
        u"a%20b%u0041=;\"' \t",   // text that looks like the stored form itself
        u"\uFFFF\u0100\u00FF",    // the edges of the code ranges
    };
    for (const QXString& pw : passwords) {
        const QXString stored = S::Encrypt(key, pw);
        EXPECT_EQ(S::Decrypt(key, stored), pw) << pw.ToUtf8() << " -> " << stored.ToUtf8();
        // Only the characters of the stored form; never "=" (the settings line splits there).
        for (const char16_t c : stored.Str()) {
            const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                                 c == u'-' || c == u'_' || c == u'.' || c == u'%';
            EXPECT_TRUE(allowed) << stored.ToUtf8();
        }
    }
    EXPECT_EQ(S::Encrypt(u"ABCD", u"xBy"), QXString(u"9%00%3A"));
    EXPECT_EQ(S::Encrypt(u"A", u"\u043F"), QXString(u"%u047E"));
    EXPECT_EQ(S::Decrypt(u"A", u"%u047e"), QXString(u"\u043F"));
}

TEST(PasswordScrambler, OlderStoredTextsDecodeAsBefore)
{
    const QXString keys[] = {S::DeriveKey(u"sfw_Zx9Qw8Er7Ty6Ui5O"), S::DeriveKey(u"sfw_0000000000000000"),
                             QXString(u"k")};
    const QXString passwords[] = {u"hunter2", u"P@ssw0rd!", u"with space", u"~`!@#$%^&*()_+{}|:<>?",
                                  u"caf\u00e9\u00ff", u"long password that wraps around the key twice over"};
    int whole = 0;
    for (const QXString& key : keys) {
        for (const QXString& pw : passwords) {
            const QXString old = legacyEncrypt(key, pw);
            EXPECT_EQ(S::Decrypt(key, old), legacyDecrypt(key, old)) << pw.ToUtf8() << " " << old.ToUtf8();
            // Where the old form lost nothing, it decodes to the password, and the new
            // encoder writes the very same text.
            if (legacyDecrypt(key, old) == pw) {
                EXPECT_EQ(S::Decrypt(key, old), pw);
                EXPECT_EQ(S::Encrypt(key, pw), old) << pw.ToUtf8();
                ++whole;
            }
        }
    }
    EXPECT_GE(whole, 15); // "P@ssw0rd!" under the all-zero key is the one the old form cut
    // The old form cut a password at a code 0; that stored text still reads as it did.
    EXPECT_EQ(legacyEncrypt(u"ABCD", u"xBy"), QXString(u"9"));
    EXPECT_EQ(S::Decrypt(u"ABCD", u"9"), QXString(u"x"));
    EXPECT_EQ(S::PercentDecode(u"%3a%3A"), QXString(u"::"));
}

TEST(PasswordScrambler, OddInputNeverFails)
{
    // A "%" without two characters after it stays as it is.
    EXPECT_EQ(S::PercentDecode(u"ab%"), QXString(u"ab%"));
    EXPECT_EQ(S::PercentDecode(u"ab%4"), QXString(u"ab%4"));
    EXPECT_EQ(S::PercentDecode(u"%u12"), QXString(std::u16string{char16_t(0xE1), u'2'})); // "%u1": old two-character rule
    EXPECT_EQ(S::PercentDecode(u"%ZZ"), QXString(std::u16string(1, char16_t(0x33))));
    // An empty key never stores a password unscrambled, and reads nothing back.
    EXPECT_EQ(S::Encrypt(u"", u"secret"), QXString());
    EXPECT_EQ(S::Decrypt(u"", u"secret"), QXString());
    // Lengths past the texts are cut to them; shorter lengths are honoured.
    EXPECT_EQ(S::Encrypt(u"ABCD", 100, u"p@ss", 100), QXString(u"1%0207"));
    EXPECT_EQ(S::Encrypt(u"ABCD", 4, u"p@ss", 2), QXString(u"1%02"));
    EXPECT_EQ(S::Decrypt(u"ABCDEF", 4, u"1%0207"), QXString(u"p@ss"));
    // Two sessions, one password, two stored texts.
    EXPECT_NE(S::Encrypt(S::DeriveKey(u"sfw_AAAAAAAAAAAAAAAA"), u"same"),
              S::Encrypt(S::DeriveKey(u"sfw_BBBBBBBBBBBBBBBB"), u"same"));
}
