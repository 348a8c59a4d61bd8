#pragma once

#include "QXString.h"
#include "QXStringArray.h"

// Raw readers of settings files, with the size limits of their fixed result buffers.
class CQXEnvMng {
public:
    static constexpr size_t kSectionNamesLimit = 2048; // UTF-16 units of names, in all
    static constexpr size_t kSectionLimit = 4096;      // UTF-16 units of lines, in all

    static CQXEnvMng& GetInstance();

    CQXEnvMng() = default;
    virtual ~CQXEnvMng() = default;

    // The file's section names in file order; a missing file gives none. Always true.
    bool GetSectionNames(const QXString& path, QXStringArray& names);
    // The section's "key=value" lines in file order; a missing section gives none.
    // Always true.
    bool GetSection(const QXString& section, const QXString& path, QXStringArray& lines);
};
