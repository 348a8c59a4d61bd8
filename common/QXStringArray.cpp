/*
 * Cuts the trimmed text into fields, scanning with find from just past each separator it has
 * already consumed.
 */
#include "QXStringArray.h"

QXStringArray QXStringArray::Split(const QXString& text, char16_t separator)
{
    QXString trimmed(text);
    trimmed.Trim();
    QXStringArray parts;
    const std::u16string_view s = trimmed.Str();
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find(separator, start);
        // With no separator left, the rest becomes the last field; after a trailing separator that
        // rest is empty.
        if (pos == std::u16string_view::npos) {
            parts.push_back(QXString(s.substr(start)));
            break;
        }
        parts.push_back(QXString(s.substr(start, pos - start)));
        start = pos + 1;
    }
    return parts;
}
