/*
 * Builds and reads the clipboard's file list in two forms. Make writes both a URL list and the
 * copied-files text. LocalPaths reads the URL list and falls back to the copied-files lines only
 * when there are no URLs. HasFiles is LocalPaths checked for emptiness, so both agree on what
 * counts as a file.
 */
#include "QXClipboardFiles.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

const char* const QXClipboardFiles::kCopiedFilesFormat = "x-special/gnome-copied-files";

QMimeData* QXClipboardFiles::Make(const QStringList& paths)
{
    if (paths.isEmpty())
        return nullptr;
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls.push_back(url);
        copied += '\n';
        copied += url.toEncoded();
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(QString::fromLatin1(kCopiedFilesFormat), copied);
    return data;
}

QStringList QXClipboardFiles::LocalPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data)
        return paths;
    QList<QUrl> urls = data->urls();
    // Lines are trimmed and blank ones skipped, so a trailing newline adds no empty URL.
    if (urls.isEmpty() && data->hasFormat(QString::fromLatin1(kCopiedFilesFormat))) {
        const QList<QByteArray> lines = data->data(QString::fromLatin1(kCopiedFilesFormat)).split('\n');
        // The first line is the verb ("copy" or "cut").
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (!lines[i].trimmed().isEmpty())
                urls.push_back(QUrl::fromEncoded(lines[i].trimmed()));
        }
    }
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.push_back(url.toLocalFile());
    }
    return paths;
}

bool QXClipboardFiles::HasFiles(const QMimeData* data)
{
    return !LocalPaths(data).isEmpty();
}
