/*
 * Checks a single entry name and joins it to a folder. safeName and join are generic over UTF-8
 * and UTF-16 text, and the public overloads only wrap their strings in views.
 */
#include "QXPath.h"

#include <string_view>

namespace {

template <typename View>
bool safeName(View name)
{
    using Char = typename View::value_type;
    if (name.empty())
        return false;
    // Names of one or two characters made only of dots, "." and "..", are refused; "..." passes as
    // an ordinary name.
    if (name.size() <= 2 && name.find_first_not_of(Char('.')) == View::npos)
        return false;
    return name.find(Char('/')) == View::npos && name.find(Char(0)) == View::npos;
}

template <typename Str, typename View>
Str join(View dir, View name)
{
    using Char = typename View::value_type;
    if (dir.empty() || !safeName(name))
        return Str();
    // Trailing slashes go, except the one that is the root.
    size_t end = dir.size();
    // end stops at 1, so "/" stays "/" and "d//" becomes "d", and the check below then adds
    // exactly one slash. out is never empty, because dir is not.
    while (end > 1 && dir[end - 1] == Char('/'))
        --end;
    Str out(dir.substr(0, end));
    if (out.back() != Char('/'))
        out += Char('/');
    out += name;
    return out;
}

} // namespace

bool QXPath::IsSafeName(const std::string& utf8Name)
{
    return safeName(std::string_view(utf8Name));
}

bool QXPath::IsSafeName(const QXString& name)
{
    return safeName(std::u16string_view(name.Str()));
}

std::string QXPath::Join(const std::string& dir, const std::string& utf8Name)
{
    return join<std::string>(std::string_view(dir), std::string_view(utf8Name));
}

QXString QXPath::Join(const QXString& dir, const QXString& name)
{
    return QXString(join<std::u16string>(std::u16string_view(dir.Str()), std::u16string_view(name.Str())));
}
