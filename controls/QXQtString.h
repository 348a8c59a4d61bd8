#pragma once

#include "common/QXString.h"

#include <QString>

// QXString and QString hold the same UTF-16 code units: conversions copy, never recode.
inline QString ToQString(const QXString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.c_str()), static_cast<qsizetype>(text.GetLength()));
}

inline QXString FromQString(const QString& text)
{
    return QXString(std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}
