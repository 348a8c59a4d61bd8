/*
 * Scrambles a password by XOR with a key that repeats over its length, then writes the result in a
 * percent form. Decrypt percent-decodes the stored text, then XORs with the same key, which
 * restores the password because XOR undoes itself. Both entry points give an empty text for an
 * empty key.
 */
#include "QXPasswordScrambler.h"

#include <algorithm>

namespace {

// Upper-case digits, so written codes always use "A"-"F".
constexpr char16_t kHex[] = u"0123456789ABCDEF";

// Characters that pass through unencoded; "~" is not among them, so it becomes "%7E".
bool isUnreserved(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_' || c == u'.';
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The digit value of the stored form: above "9" counts from "A" = 10, kept to 4 bits,
// so "a"-"f" read like "A"-"F".
unsigned digitValue(char16_t c)
{
    // "A" (65) gives 65 - 55 = 10; "a" (97) gives 42, and 42 & 0xF is 10 again; "7" gives 7.
    return (c > u'9' ? static_cast<unsigned>(c) - 55u : static_cast<unsigned>(c) - 48u) & 0xFu;
}

} // namespace

// "sfw_abc" and "SFW_abc" both give the key "abc".
QXString QXPasswordScrambler::DeriveKey(const QXString& sessionId)
{
    QXString key(sessionId);
    key.Replace(u"sfw_", u"");
    key.Replace(u"SFW_", u"");
    return key;
}

QXString QXPasswordScrambler::Encrypt(const QXString& key, size_t keyLength, const QXString& password,
                                      size_t passwordLength)
{
    const size_t k = std::min(keyLength, key.GetLength());
    const size_t n = std::min(passwordLength, password.GetLength());
    // Checked after clamping, so a key length of 0 also gives an empty text even when the key
    // itself is not empty.
    if (k == 0)
        return QXString();
    std::u16string mixed;
    mixed.reserve(n);
    // The key index wraps around. With key "ab" and password "abc" the codes are 0, 0 and 2,
    // written as "%00%00%02".
    for (size_t i = 0; i < n; ++i)
        mixed += static_cast<char16_t>(password[i] ^ key[i % k]);
    return PercentEncode(std::u16string_view(mixed));
}

QXString QXPasswordScrambler::Encrypt(const QXString& key, const QXString& password)
{
    return Encrypt(key, key.GetLength(), password, password.GetLength());
}

QXString QXPasswordScrambler::Decrypt(const QXString& key, size_t keyLength, const QXString& stored)
{
    const size_t k = std::min(keyLength, key.GetLength());
    if (k == 0)
        return QXString();
    const QXString decoded = PercentDecode(stored);
    std::u16string password;
    password.reserve(decoded.GetLength());
    // The whole decoded text is used, so a code 0 in the middle is a password character like any
    // other.
    for (size_t i = 0; i < decoded.GetLength(); ++i)
        password += static_cast<char16_t>(decoded[i] ^ key[i % k]);
    return QXString(std::u16string_view(password));
}

QXString QXPasswordScrambler::Decrypt(const QXString& key, const QXString& stored)
{
    return Decrypt(key, key.GetLength(), stored);
}

// Code 0x20 is written as "%20" and code 0x263A as "%u263A". The reserve covers the
// three-character case; longer escapes just let the string grow.
QXString QXPasswordScrambler::PercentEncode(const QXString& text)
{
    std::u16string out;
    out.reserve(text.GetLength() * 3);
    for (const char16_t c : text.Str()) {
        if (isUnreserved(c)) {
            out += c;
        } else if (c <= 0xFF) {
            out += u'%';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += u"%u";
            out += kHex[(c >> 12) & 0xF];
            out += kHex[(c >> 8) & 0xF];
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        }
    }
    return QXString(std::u16string_view(out));
}

QXString QXPasswordScrambler::PercentDecode(const QXString& text)
{
    const std::u16string& s = text.Str();
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const char16_t c = s[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        // "%u" and four hex digits: a code above 255. Older texts never hold "%u"
        // ("u" is no hex digit), so this reading cannot change them.
        if (i + 5 < s.size() && s[i + 1] == u'u' && isHexDigit(s[i + 2]) && isHexDigit(s[i + 3]) &&
            isHexDigit(s[i + 4]) && isHexDigit(s[i + 5])) {
            out += static_cast<char16_t>((digitValue(s[i + 2]) << 12) | (digitValue(s[i + 3]) << 8) |
                                         (digitValue(s[i + 4]) << 4) | digitValue(s[i + 5]));
            i += 6;
            continue;
        }
        // Two characters after the "%" are read as hex digits without checking them: "%2A" gives
        // 0x2A.
        if (i + 2 < s.size()) {
            out += static_cast<char16_t>(16u * digitValue(s[i + 1]) + digitValue(s[i + 2]));
            i += 3;
            continue;
        }
        // A cut-off "%" at the end: kept literally.
        out += c;
        ++i;
    }
    return QXString(std::u16string_view(out));
}
