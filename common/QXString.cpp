/*
 * Holds text as UTF-16. It converts from UTF-8 on the way in, turning invalid bytes into U+FFFD,
 * and goes back to UTF-8 through Utf16. The editing methods work on code units, and blanks and
 * case cover ASCII only. FormatArgs walks a printf-style format and takes the next QXFormatArg for
 * each conversion; it pads text itself and passes numbers to snprintf through formatNumber, which
 * rebuilds the specification with an "ll" length.
 */
#include "QXString.h"

#include "platform/Utf16.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

void appendUtf16(std::u16string& out, char32_t cp)
{
    // Above U+FFFF the code point is split into a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

// A null pointer is read as empty text rather than passed to string_view.
QXString::QXString(const char* utf8) : QXString(FromUtf8(utf8 ? std::string_view(utf8) : std::string_view())) {}
QXString::QXString(const std::string& utf8) : QXString(FromUtf8(utf8)) {}
QXString::QXString(std::string_view utf8) : QXString(FromUtf8(utf8)) {}

QXString QXString::FromUtf8(std::string_view in)
{
    std::u16string out;
    // No UTF-8 byte yields more than one UTF-16 unit, so the input size bounds the output.
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // The lead byte gives the count of continuation bytes and the smallest code point that
        // needs that length. Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a sequence and each
        // becomes U+FFFD on its own.
        if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
        else { out += kReplacement; ++i; continue; }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(in[j]) & 0xC0) != 0x80) { ok = false; break; }
            // Example: C3 A9 starts with 0x03 and then gives (0x03 << 6) | 0x29 = 0xE9, "é".
            cp = (cp << 6) | (static_cast<unsigned char>(in[j]) & 0x3F);
        }
        // Overlong forms (C0 80 decodes to 0, which is below 0x80), values above U+10FFFF and
        // encoded surrogates are refused like broken sequences.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            // After a complete but refused sequence, all its bytes are skipped. After a break, the
            // scan resumes at the byte that broke it, which is decoded on its own, so E2 41 gives
            // U+FFFD followed by "A".
            i = ok ? j : std::max(j, i + 1);
            continue;
        }
        appendUtf16(out, cp);
        i = j;
    }
    return QXString(std::move(out));
}

std::string QXString::ToUtf8() const
{
    return Utf16::ToUtf8(m_str);
}

QXString QXString::Left(size_t count) const
{
    return QXString(m_str.substr(0, count));
}

QXString QXString::Mid(size_t first, size_t count) const
{
    // A start at or past the end gives the empty text instead of reaching substr; a count that
    // runs past the end is cut by substr.
    if (first >= m_str.size())
        return QXString();
    return QXString(m_str.substr(first, count));
}

QXString QXString::Right(size_t count) const
{
    // A count at or beyond the length returns the whole text, which also keeps size() - count from
    // wrapping.
    if (count >= m_str.size())
        return *this;
    return QXString(m_str.substr(m_str.size() - count));
}

long QXString::Find(char16_t ch, size_t from) const
{
    const size_t pos = m_str.find(ch, from);
    // Positions come back as long, with -1 for not found.
    return pos == npos ? -1 : static_cast<long>(pos);
}

long QXString::Find(const QXString& text, size_t from) const
{
    const size_t pos = m_str.find(text.m_str, from);
    return pos == npos ? -1 : static_cast<long>(pos);
}

long QXString::ReverseFind(char16_t ch) const
{
    const size_t pos = m_str.rfind(ch);
    return pos == npos ? -1 : static_cast<long>(pos);
}

QXString& QXString::TrimLeft()
{
    size_t i = 0;
    while (i < m_str.size() && isBlank(m_str[i]))
        ++i;
    m_str.erase(0, i);
    return *this;
}

QXString& QXString::TrimRight()
{
    size_t n = m_str.size();
    while (n > 0 && isBlank(m_str[n - 1]))
        --n;
    m_str.resize(n);
    return *this;
}

QXString& QXString::Trim()
{
    return TrimRight().TrimLeft();
}

QXString& QXString::Replace(const QXString& from, const QXString& to)
{
    // An empty pattern would match at every position without advancing, so it leaves the text
    // unchanged.
    if (from.IsEmpty())
        return *this;
    size_t pos = 0;
    while ((pos = m_str.find(from.m_str, pos)) != npos) {
        m_str.replace(pos, from.m_str.size(), to.m_str);
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // is not rescanned: "a" to "aa" turns "aba" into "aabaa".
        pos += to.m_str.size();
    }
    return *this;
}

QXString& QXString::MakeLower()
{
    // Only ASCII A to Z is lowered, so CompareNoCase orders other letters by their plain code
    // units.
    for (auto& c : m_str)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return *this;
}

int QXString::CompareNoCase(const QXString& other) const
{
    QXString a(*this), b(other);
    a.MakeLower();
    b.MakeLower();
    return a.m_str < b.m_str ? -1 : (a.m_str == b.m_str ? 0 : 1);
}

long long QXFormatArg::asSigned() const
{
    switch (m_kind) {
    case Kind::Signed: return m_signed;
    case Kind::Unsigned: return static_cast<long long>(m_unsigned);
    // The cast truncates a double toward zero.
    case Kind::Double: return static_cast<long long>(m_double);
    // Any other kind, such as Text, reads as 0; asUnsigned and asDouble do the same.
    default: return 0;
    }
}

unsigned long long QXFormatArg::asUnsigned() const
{
    switch (m_kind) {
    case Kind::Signed: return static_cast<unsigned long long>(m_signed);
    case Kind::Unsigned: return m_unsigned;
    case Kind::Double: return static_cast<unsigned long long>(m_double);
    default: return 0;
    }
}

double QXFormatArg::asDouble() const
{
    switch (m_kind) {
    case Kind::Signed: return static_cast<double>(m_signed);
    case Kind::Unsigned: return static_cast<double>(m_unsigned);
    case Kind::Double: return m_double;
    default: return 0;
    }
}

namespace {

struct Spec {
    std::string flags;
    // -1 in width or precision means not given, which keeps it out of the rebuilt specification.
    int width = -1;
    int precision = -1;
    char conv = 0;
};

void pad(std::u16string& out, const std::u16string& body, const Spec& spec)
{
    const size_t width = spec.width < 0 ? 0 : static_cast<size_t>(spec.width);
    if (body.size() >= width) {
        out += body;
        return;
    }
    const std::u16string fill(width - body.size(), u' ');
    // The '-' flag puts the spaces after the body; text is always padded with spaces, whatever the
    // '0' flag says.
    if (spec.flags.find('-') != std::string::npos)
        out += body + fill;
    else
        out += fill + body;
}

// Numbers are formatted by the C library with the same flags, width and precision.
void formatNumber(std::u16string& out, const Spec& spec, const QXFormatArg& arg)
{
    // Example: "%05d" gives "%05" here and "%05lld" below, so the argument is read as long long
    // whatever its kind.
    std::string fmt = "%" + spec.flags;
    if (spec.width >= 0)
        fmt += std::to_string(spec.width);
    if (spec.precision >= 0)
        fmt += "." + std::to_string(spec.precision);
    char buf[512];
    int len = 0;
    switch (spec.conv) {
    case 'd': case 'i':
        len = std::snprintf(buf, sizeof buf, (fmt + "lld").c_str(), arg.asSigned());
        break;
    case 'u': case 'x': case 'X': case 'o':
        len = std::snprintf(buf, sizeof buf, (fmt + "ll" + spec.conv).c_str(), arg.asUnsigned());
        break;
    case 'p':
        len = std::snprintf(buf, sizeof buf, (fmt + "p").c_str(), arg.pointer());
        break;
    default:
        // The remaining conversions, e, E, f, F, g and G, read the argument as a double.
        len = std::snprintf(buf, sizeof buf, (fmt + spec.conv).c_str(), arg.asDouble());
        break;
    }
    if (len < 0)
        return;
    // snprintf reports the length it wanted, so output beyond 511 bytes is cut to what the buffer
    // holds; each byte becomes one UTF-16 unit.
    const size_t n = std::min(static_cast<size_t>(len), sizeof buf - 1);
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(buf[i]));
}

} // namespace

QXString QXString::FormatArgs(const QXString& format, std::initializer_list<QXFormatArg> args)
{
    const std::u16string& f = format.m_str;
    std::u16string out;
    out.reserve(f.size() + 16 * args.size());
    auto next = args.begin();
    // take hands out the arguments in order and returns null once they run out, so conversions
    // beyond the last argument print nothing.
    auto take = [&]() -> const QXFormatArg* { return next == args.end() ? nullptr : &*next++; };

    size_t i = 0;
    while (i < f.size()) {
        const char16_t c = f[i++];
        if (c != u'%') {
            out += c;
            continue;
        }
        // "%%" is a literal percent sign and takes no argument.
        if (i < f.size() && f[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        Spec spec;
        while (i < f.size() && std::u16string_view(u"-+ #0").find(f[i]) != std::u16string_view::npos)
            spec.flags += static_cast<char>(f[i++]);
        if (i < f.size() && f[i] == u'*') {
            ++i;
            const QXFormatArg* a = take();
            spec.width = a ? static_cast<int>(a->asSigned()) : -1;
            // A negative '*' width means left justification, as in printf: -6 becomes the '-' flag
            // and width 6.
            if (spec.width < 0 && a) {
                spec.flags += '-';
                spec.width = -spec.width;
            }
        } else {
            while (i < f.size() && f[i] >= u'0' && f[i] <= u'9')
                spec.width = std::max(spec.width, 0) * 10 + (f[i++] - u'0');
        }
        if (i < f.size() && f[i] == u'.') {
            ++i;
            spec.precision = 0;
            if (i < f.size() && f[i] == u'*') {
                ++i;
                const QXFormatArg* a = take();
                // A negative '*' precision stays negative and so counts as no precision.
                spec.precision = a ? static_cast<int>(a->asSigned()) : -1;
            } else {
                while (i < f.size() && f[i] >= u'0' && f[i] <= u'9')
                    spec.precision = spec.precision * 10 + (f[i++] - u'0');
            }
        }
        // Width is capped at 4096 and precision at 400, whatever the format or the arguments ask
        // for.
        spec.width = std::min(spec.width, 4096);
        spec.precision = std::min(spec.precision, 400);
        // Length modifiers are skipped: each argument already carries its kind, and formatNumber
        // adds "ll" itself.
        while (i < f.size() && std::u16string_view(u"hlLqjztI").find(f[i]) != std::u16string_view::npos) {
            // Windows-style I64 / I32 length prefixes.
            if (f[i] == u'I' && i + 2 < f.size() && (f.compare(i + 1, 2, u"64") == 0 || f.compare(i + 1, 2, u"32") == 0))
                i += 2;
            ++i;
        }
        // A format that ends inside a specification drops that unfinished part.
        if (i >= f.size())
            break;
        spec.conv = static_cast<char>(f[i++]);
        const bool known = std::string_view("sScCdiuxXoeEfFgGp").find(spec.conv) != std::string_view::npos;
        // Only known conversions take an argument, so an unknown one leaves the next argument for
        // the following conversion.
        const QXFormatArg* arg = known ? take() : nullptr;
        switch (spec.conv) {
        case 's': case 'S': {
            if (!arg)
                break;
            std::u16string body;
            // A non-text argument for %s gives an empty body, which is still padded to the width.
            if (arg->kind() == QXFormatArg::Kind::Text)
                body = arg->text();
            // Precision cuts the text in UTF-16 units.
            if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision))
                body.resize(static_cast<size_t>(spec.precision));
            pad(out, body, spec);
            break;
        }
        case 'c': case 'C': {
            // %c with a text argument prints nothing; a number is written as the one UTF-16 unit
            // it truncates to.
            if (!arg || arg->kind() == QXFormatArg::Kind::Text)
                break;
            pad(out, std::u16string(1, static_cast<char16_t>(arg->asUnsigned())), spec);
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'p':
            // A text argument for a numeric conversion prints nothing.
            if (arg && (arg->kind() != QXFormatArg::Kind::Text))
                formatNumber(out, spec, *arg);
            break;
        default:
            // Unknown conversion: keep it as written.
            out += u'%';
            // Flags, width and precision are not echoed, so "%5k" comes out as "%k".
            out += static_cast<char16_t>(spec.conv);
            break;
        }
    }
    return QXString(std::move(out));
}
