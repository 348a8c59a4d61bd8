/*
 * Checks QXFileListModel, a four-column table of one directory's listing: SetListing swaps in the
 * rows with one model reset, and each column gives its own text, alignment, icon and edit flag.
 * PathOf joins the listed directory with a row's name, tool tips show names exactly as they are,
 * and renames go through a hook that decides whether the model changes. QAbstractItemModelTester
 * watches the model throughout and reports inconsistencies as warnings.
 */
#include "session/QXFileListModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QIcon>
#include <QSignalSpy>
#include <QTextDocument>

namespace {

// A directory, a large file with extension, size and date, and a row left at its defaults, which
// the expected texts show is listed as a file of size 0.
std::vector<QXFileRow> sampleRows()
{
    std::vector<QXFileRow> rows(3);
    rows[0].name = QStringLiteral("docs");
    rows[0].bFile = false;
    rows[1].name = QStringLiteral("big.iso");
    rows[1].ext = QStringLiteral("iso");
    // Five billion bytes needs more than 32 bits; the size column shows it as "5 GB".
    rows[1].size = 5000000000ULL;
    rows[1].modified = QStringLiteral("2024-01-02 03:04:05");
    rows[2].name = QStringLiteral("empty");
    return rows;
}

// Reads one cell through the public model interface, as a view would.
QString text(const QXFileListModel& m, int row, int col, int role = Qt::DisplayRole)
{
    return m.data(m.index(row, col), role).toString();
}

TEST(FileListModel, ColumnsAndTexts)
{
    QXFileListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.SetListing(QXString(u"/srv/data"), sampleRows());
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 4);

    const char* headings[] = {"Name", "Ext", "Size", "Modified"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), headings[c]);

    const struct {
        int row;
        const char* name;
        const char* ext;
        const char* size;
        const char* modified;
    } cases[] = {
        {0, "docs", "Dir", "", ""},
        {1, "big.iso", "iso", "5 GB", "2024-01-02 03:04:05"},
        {2, "empty", "", "0", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(model, c.row, 0).toStdString(), c.name);
        EXPECT_EQ(text(model, c.row, 1).toStdString(), c.ext);
        EXPECT_EQ(text(model, c.row, 2).toStdString(), c.size);
        EXPECT_EQ(text(model, c.row, 3).toStdString(), c.modified);
    }
    EXPECT_EQ(model.PathOf(1), QXString(u"/srv/data/big.iso"));

    // Name left, extension centred, size right-aligned, date left, each vertically centred.
    const Qt::Alignment align[] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter, Qt::AlignRight | Qt::AlignVCenter,
                                   Qt::AlignLeft | Qt::AlignVCenter};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(model.data(model.index(1, c), Qt::TextAlignmentRole).value<Qt::Alignment>(), align[c]) << c;
    // Only the name column carries an icon; the extension column gives no decoration at all.
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model.data(model.index(1, 1), Qt::DecorationRole).isValid());
    // Only the name cell is editable, so renames start there alone.
    EXPECT_TRUE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    // The root joins without "//".
    model.SetListing(QXString(u"/"), sampleRows());
    EXPECT_EQ(model.PathOf(0), QXString(u"/docs"));
}

TEST(FileListModel, ToolTipsShowNamesThatLookLikeHtmlAsTheyAre)
{
    QXFileListModel model;
    std::vector<QXFileRow> rows(4);
    const QString names[] = {QStringLiteral("<b>bold</b>"), QStringLiteral("<img src=\"/etc/x.png\"> & co"),
                             QStringLiteral("a  b"), QStringLiteral("plain.txt")};
    for (int i = 0; i < 4; ++i)
        rows[i].name = names[i];
    model.SetListing(QXString(u"/d"), rows);
    // "a  b" also matters: its double space would collapse if the tip were read as HTML.
    for (int i = 0; i < 4; ++i) {
        // A tool tip is shown as HTML when it looks like HTML; what the user reads is the name.
        const QString tip = text(model, i, 0, Qt::ToolTipRole);
        QTextDocument shown;
        if (Qt::mightBeRichText(tip))
            shown.setHtml(tip);
        else
            shown.setPlainText(tip);
        EXPECT_EQ(shown.toPlainText().toStdString(), names[i].toStdString());
    }
}

TEST(FileListModel, EditsGoThroughTheRenameHook)
{
    QXFileListModel model;
    model.SetListing(QXString(u"/x"), sampleRows());
    // Without a hook an edit is refused and the name stays.
    EXPECT_FALSE(model.setData(model.index(1, 0), QStringLiteral("y"), Qt::EditRole)) << "no hook, no change";

    std::vector<std::pair<int, QString>> calls;
    bool answer = false;
    // The hook gets the row and the typed text; the model changes only when the hook calls
    // SetRowName itself, and its return value becomes setData's result.
    model.SetRenameHook([&](int row, const QString& typed) {
        calls.emplace_back(row, typed);
        if (answer)
            model.SetRowName(row, typed);
        return answer;
    });
    EXPECT_FALSE(model.setData(model.index(1, 0), QStringLiteral("a.iso"), Qt::EditRole));
    EXPECT_EQ(text(model, 1, 0), QStringLiteral("big.iso"));
    answer = true;
    EXPECT_TRUE(model.setData(model.index(1, 0), QStringLiteral("a.iso"), Qt::EditRole));
    EXPECT_EQ(text(model, 1, 0), QStringLiteral("a.iso"));
    // An edit in the extension column is refused before reaching the hook, so the hook saw two
    // calls, not three.
    EXPECT_FALSE(model.setData(model.index(1, 1), QStringLiteral("zip"), Qt::EditRole));
    EXPECT_EQ(calls.size(), 2u);

    QXFileRow added;
    added.name = QStringLiteral("New Folder");
    added.bFile = false;
    // AppendRow returns the new row's index, here 3 after three rows, and a directory row shows
    // "Dir".
    EXPECT_EQ(model.AppendRow(added), 3);
    EXPECT_EQ(text(model, 3, 1), QStringLiteral("Dir"));
}

} // namespace
