#pragma once

#include <QStringList>

class QMimeData;

// The clipboard's file list in the forms desktop file managers exchange: text/uri-list
// and x-special/gnome-copied-files ("copy" and the same URLs, one a line).
class QXClipboardFiles {
public:
    // A new mime-data object holding the local paths; null when there is none.
    static QMimeData* Make(const QStringList& paths);
    // The local files named by the data, in order, whatever their length; other URLs are
    // left out.
    static QStringList LocalPaths(const QMimeData* data);
    static bool HasFiles(const QMimeData* data);

    static const char* const kCopiedFilesFormat;
};
