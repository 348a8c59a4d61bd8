/*
 * Applies the panes' rules for names and paths: safety checks for typed names, free new-folder
 * names, joins, parents and a reformatted modify time. Paths are split at their last "/".
 */
#include "QXPaneNames.h"

#include "QXFileRow.h"
#include "common/QXPath.h"
#include "controls/QXQtString.h"

bool QXPaneNames::IsSafeName(const QString& name)
{
    return QXPath::IsSafeName(FromQString(name));
}

// The order matters: the row's own name is checked first, so keeping it gives Unchanged and never
// Taken. Comparisons are case-sensitive.
QXPaneNames::Typed QXPaneNames::CheckTyped(const QString& typed, const QString& current,
                                           const std::vector<QXFileRow>& rows)
{
    if (!current.isEmpty() && typed == current)
        return Typed::Unchanged;
    if (!IsSafeName(typed))
        return Typed::Invalid;
    for (const QXFileRow& row : rows) {
        if (row.name == typed)
            return Typed::Taken;
    }
    return Typed::Accept;
}

// Tries candidates until one is free, which always happens because the rows are finite: with "New
// Folder" and "New Folder1" taken, the result is "New Folder2".
QString QXPaneNames::NewFolderName(const std::vector<QXFileRow>& rows)
{
    const QString base = QStringLiteral("New Folder");
    QString candidate = base;
    for (int n = 1;; ++n) {
        bool used = false;
        for (const QXFileRow& row : rows) {
            if (row.name == candidate) {
                used = true;
                break;
            }
        }
        if (!used)
            return candidate;
        candidate = base + QString::number(n);
    }
}

QXString QXPaneNames::Join(const QXString& folder, const QXString& name)
{
    return QXPath::Join(folder, name);
}

QString QXPaneNames::Join(const QString& folder, const QString& name)
{
    return ToQString(QXPath::Join(FromQString(folder), FromQString(name)));
}

// Scans from the end for a slash after position 0: "/a/b" gives "/a", and "/a/" gives "/a". A path
// with no slash, or an empty one, comes back unchanged.
QXString QXPaneNames::RemoteParent(const QXString& path)
{
    for (size_t i = path.GetLength(); i-- > 1;) {
        if (path[i] == u'/')
            return path.Left(i);
    }
    // A folder right under the root goes up to the root, as the local pane does; the Parent
    // button would otherwise do nothing there.
    if (path.GetLength() > 1 && path[0] == u'/')
        return QXString(u"/");
    return path;
}

// A path without a slash (-1) or with its only slash in front (0) goes to "/": "a" and "/a" both
// give "/".
QString QXPaneNames::LocalParent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QXString QXPaneNames::FolderOf(const QXString& path)
{
    const long slash = path.ReverseFind(u'/');
    if (slash <= 0)
        return QXString(u"/");
    return path.Left(static_cast<size_t>(slash));
}

// Position 8 must be "-" and the other fifteen must be digits: "12345678-901234567" gives
// "1234-56-78 90:12:34".
QString QXPaneNames::ModifyText(const char* listed, size_t length)
{
    // Characters 0-3, 4-5, 6-7, 9-10, 11-12 and 13-14; the milliseconds are dropped.
    if (length < 15 || listed[8] != '-')
        return QString();
    for (size_t i = 0; i < 15; ++i) {
        if (i != 8 && (listed[i] < '0' || listed[i] > '9'))
            return QString();
    }
    const char text[19] = {listed[0], listed[1], listed[2], listed[3], '-', listed[4], listed[5], '-',
                           listed[6], listed[7], ' ', listed[9], listed[10], ':', listed[11], listed[12],
                           ':', listed[13], listed[14]};
    return QString::fromLatin1(text, 19);
}
