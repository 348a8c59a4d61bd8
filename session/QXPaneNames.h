#pragma once

#include "common/QXString.h"

#include <QString>

#include <vector>

struct QXFileRow;

// Rules for names and paths in the file panes. Paths use "/" and the only root is "/".
class QXPaneNames {
public:
    // A name that may address an entry of the listed folder: not empty, not "." or "..",
    // no "/" and no NUL. Server names that fail are left out of the list.
    static bool IsSafeName(const QString& name);

    // What a typed name (rename in place, new folder) comes to.
    enum class Typed { Accept, Unchanged, Invalid, Taken };
    // `current` is the row's name (empty for a new entry); a name another row already
    // uses is Taken, so nothing is ever replaced.
    static Typed CheckTyped(const QString& typed, const QString& current, const std::vector<QXFileRow>& rows);

    // The first of "New Folder", "New Folder1", "New Folder2"... that no row uses.
    static QString NewFolderName(const std::vector<QXFileRow>& rows);

    // folder + "/" + name, never "//" (QXPath); the empty text for a name that is not
    // safe or an empty folder.
    static QXString Join(const QXString& folder, const QXString& name);
    static QString Join(const QString& folder, const QString& name);

    // The folder above `path` on the server: "/home/u" gives "/home", "/home" gives "/",
    // "/" stays.
    static QXString RemoteParent(const QXString& path);
    // The local folder above `path`: "/home/u" gives "/home", "/home" gives "/", "/" stays.
    static QString LocalParent(const QString& path);
    // The folder part of an entry's path ("/a/b" -> "/a", "/b" -> "/").
    static QXString FolderOf(const QXString& path);

    // "yyyyMMdd-HHmmssSSS" -> "yyyy-MM-dd HH:mm:ss"; a text of another shape is shown empty.
    static QString ModifyText(const char* listed, size_t length);
};
