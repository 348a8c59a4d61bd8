#pragma once

#include "QXString.h"

#include <rapidjson/document.h>
#include <sys/types.h>

// Local directory listings as JSON documents, and directory chains.
//
// Listing document: {"member":[...],"rootpath":path,"filecnt":n,"subdircnt":n,"dirsize":n}
// with entries {"type":"file","name","ext","size","modify"} and
// {"type":"folder","name","member":[...]}, by name with letters compared without case
// (the order of a Windows directory search; files and folders mixed).
class CQXFileMng {
public:
    static CQXFileMng& GetInstance();

    CQXFileMng() = default;
    virtual ~CQXFileMng() = default;

    // Replaces the document's content with the listing of path. A missing or unreadable
    // directory gives an empty listing. Recursive listings do not follow symbolic links
    // to folders (such a folder is listed with no members), so they cannot loop.
    void OpenDir(const QXString& path, rapidjson::Document& doc, bool recursive);
    // Creates every missing folder along the path; true when the whole chain exists as
    // folders afterwards.
    bool MakeDirs(const QXString& path);
    static bool MakeDirs(const QXString& path, mode_t mode);

    // The "ext" of a name: the text after its last dot, a dot in first place not counting.
    static QXString GetExtension(const QXString& name);
    // "YYYYMMDD-HHMMSSmmm" in local time.
    static QXString FormatModifyTime(long long seconds, long nanoseconds);
};
