#pragma once

#include "QXString.h"

#include <vector>

class QXStringArray : public std::vector<QXString> {
public:
    using std::vector<QXString>::vector;

    // Trims blanks at both ends of the text, then cuts at every separator; empty fields
    // stay, so an empty text gives one empty field and "/a" gives "" and "a".
    static QXStringArray Split(const QXString& text, char16_t separator);
};
