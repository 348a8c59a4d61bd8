#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <compare>

class QXFormatArg;

// The program's text: UTF-16 code units, converted to UTF-8 where text leaves the
// program (libssh2, JSON, file names, logs). Value semantics.
class QXString {
public:
    static constexpr size_t npos = std::u16string::npos;

    QXString() = default;
    QXString(const char16_t* text) : m_str(text ? text : u"") {}
    QXString(std::u16string text) : m_str(std::move(text)) {}
    QXString(std::u16string_view text) : m_str(text) {}
    // Narrow texts are UTF-8.
    QXString(const char* utf8);
    QXString(const std::string& utf8);
    QXString(std::string_view utf8);

    static QXString FromUtf8(std::string_view utf8);
    // Invalid sequences and lone surrogates become U+FFFD.
    std::string ToUtf8() const;

    const std::u16string& Str() const { return m_str; }
    const char16_t* c_str() const { return m_str.c_str(); }
    size_t GetLength() const { return m_str.size(); }
    bool IsEmpty() const { return m_str.empty(); }
    char16_t operator[](size_t i) const { return m_str[i]; }

    QXString Left(size_t count) const;
    QXString Mid(size_t first, size_t count = npos) const;
    QXString Right(size_t count) const;
    // Position of the first/last occurrence, or -1.
    long Find(char16_t ch, size_t from = 0) const;
    long Find(const QXString& text, size_t from = 0) const;
    long ReverseFind(char16_t ch) const;
    QXString& TrimLeft();
    QXString& TrimRight();
    QXString& Trim();
    QXString& Replace(const QXString& from, const QXString& to);
    QXString& MakeLower();
    int CompareNoCase(const QXString& other) const;

    QXString& operator+=(const QXString& other) { m_str += other.m_str; return *this; }
    QXString& operator+=(char16_t ch) { m_str += ch; return *this; }
    friend QXString operator+(QXString a, const QXString& b) { a += b; return a; }
    friend bool operator==(const QXString& a, const QXString& b) { return a.m_str == b.m_str; }
    friend auto operator<=>(const QXString& a, const QXString& b) { return a.m_str <=> b.m_str; }

    // printf-style formatting. Conversions: d i u x X o c s S e E f F g G p %, with flags,
    // width, precision ('*' too) and length modifiers. %s takes QXString, UTF-16 or
    // UTF-8 texts; a missing or mismatched argument formats as nothing.
    template <typename... Args>
    static QXString Format(const QXString& format, const Args&... args);
    static QXString FormatArgs(const QXString& format, std::initializer_list<QXFormatArg> args);

private:
    std::u16string m_str;
};

// One argument of QXString::Format, captured by value.
class QXFormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Pointer };

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    QXFormatArg(T v) : m_kind(Kind::Signed), m_signed(v) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T>)
    QXFormatArg(T v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    template <typename T>
        requires std::is_enum_v<T>
    QXFormatArg(T v) : QXFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    QXFormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
    QXFormatArg(const QXString& v) : m_kind(Kind::Text), m_text(v.Str()) {}
    QXFormatArg(const std::u16string& v) : m_kind(Kind::Text), m_text(v) {}
    QXFormatArg(const char16_t* v) : m_kind(Kind::Text), m_text(v ? v : u"(null)") {}
    QXFormatArg(const char* v) : m_kind(Kind::Text), m_text(QXString(v ? v : "(null)").Str()) {}
    QXFormatArg(const std::string& v) : m_kind(Kind::Text), m_text(QXString(v).Str()) {}
    QXFormatArg(const void* v) : m_kind(Kind::Pointer), m_pointer(v) {}

    Kind kind() const { return m_kind; }
    long long asSigned() const;
    unsigned long long asUnsigned() const;
    double asDouble() const;
    const std::u16string& text() const { return m_text; }
    const void* pointer() const { return m_pointer; }

private:
    Kind m_kind;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    double m_double = 0;
    std::u16string m_text;
    const void* m_pointer = nullptr;
};

template <typename... Args>
QXString QXString::Format(const QXString& format, const Args&... args)
{
    return FormatArgs(format, {QXFormatArg(args)...});
}

template <>
struct std::hash<QXString> {
    size_t operator()(const QXString& s) const noexcept { return std::hash<std::u16string>()(s.Str()); }
};
