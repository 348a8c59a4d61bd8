#pragma once

#include "QXString.h"

#include <string>

// Joining a folder path and one entry name, for names that come from outside (a
// server's listing, a selection): a name that is empty, ".", "..", or holds "/" or a
// zero byte would leave the folder or cut the path, so it is never joined.
class QXPath {
public:
    // True when the name is one entry of a folder and nothing more.
    static bool IsSafeName(const std::string& utf8Name);
    static bool IsSafeName(const QXString& name);

    // dir "/" name with exactly one "/" between them ("/" + "a" is "/a", "d//" + "a" is
    // "d/a"). The empty text when the name is not safe or the folder is empty.
    static std::string Join(const std::string& dir, const std::string& utf8Name);
    static QXString Join(const QXString& dir, const QXString& name);
};
