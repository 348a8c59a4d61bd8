/*
 * Checks that a list of local paths becomes clipboard data carrying both a URI list and a
 * copied-files format, comes back unchanged through the system clipboard, and is read back only as
 * local files. The paths are picked to need care: a blank, a hash, a non-ASCII letter, a literal
 * "%20" that must not be decoded, a trailing blank and a 300-character name.
 */
#include "session/QXClipboardFiles.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

TEST(PaneClipboard, RoundTripThroughTheSystemClipboard)
{
    const QString longName = QStringLiteral("/tmp/") + QString(300, QLatin1Char('n')) + QStringLiteral(".txt");
    const QStringList paths = {QStringLiteral("/tmp/a b#c.txt"), QStringLiteral("/tmp/dir with blanks "),
                               QStringLiteral("/tmp/\u00e4%20x"), longName};
    QMimeData* data = QXClipboardFiles::Make(paths);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    const QByteArray copied = data->data(QString::fromLatin1(QXClipboardFiles::kCopiedFilesFormat));
    EXPECT_TRUE(copied.startsWith("copy\nfile:///tmp/a%20b%23c.txt\n")) << copied.toStdString();

    // QClipboard takes ownership of the mime data, so data is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    const QMimeData* back = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(QXClipboardFiles::LocalPaths(back), paths);
    EXPECT_TRUE(QXClipboardFiles::HasFiles(back));

    // Plain text replaces the file list, and a text that merely looks like a path must not count
    // as files.
    QGuiApplication::clipboard()->setText(QStringLiteral("/tmp/not-a-file-list"));
    EXPECT_FALSE(QXClipboardFiles::HasFiles(QGuiApplication::clipboard()->mimeData()));
}

TEST(PaneClipboard, ReadsEitherFormatAndOnlyLocalFiles)
{
    // An empty list yields no data at all, and null data reads as no paths.
    EXPECT_EQ(QXClipboardFiles::Make({}), nullptr);
    EXPECT_TRUE(QXClipboardFiles::LocalPaths(nullptr).isEmpty());

    QMimeData onlyCopied;
    // Only the copied-files format is present. The leading cut line, the empty line and the https
    // URL are skipped, and %23 is decoded back to #.
    onlyCopied.setData(QString::fromLatin1(QXClipboardFiles::kCopiedFilesFormat),
                       "cut\nfile:///tmp/x%23y\n\nhttps://example.org/z\n");
    EXPECT_EQ(QXClipboardFiles::LocalPaths(&onlyCopied), QStringList{QStringLiteral("/tmp/x#y")});

    QMimeData mixed;
    // Reading through the URI list also drops URLs that are not local files.
    mixed.setUrls({QUrl(QStringLiteral("https://example.org/a")), QUrl::fromLocalFile(QStringLiteral("/tmp/b"))});
    EXPECT_EQ(QXClipboardFiles::LocalPaths(&mixed), QStringList{QStringLiteral("/tmp/b")});
}

} // namespace
