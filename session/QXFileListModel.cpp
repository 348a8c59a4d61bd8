/*
 * Serves one folder's rows to a table view. SetListing replaces all rows with one reset, and
 * AppendRow and SetRowName change a single row with the matching notifications. data() formats
 * each cell from the stored row on demand. A rename goes from the view's editor through setData to
 * the hook, which alone decides whether the row changes.
 */
#include "QXFileListModel.h"

#include "QXPaneNames.h"
#include "common/CQXWinUtilFunc.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QIcon>
#include <QTextDocument>

QXFileListModel::QXFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

void QXFileListModel::SetListing(const QXString& folder, std::vector<QXFileRow> rows)
{
    // A reset makes attached views drop indexes and selections that pointed into the old rows.
    beginResetModel();
    m_strFolder = folder;
    m_rows = std::move(rows);
    endResetModel();
}

int QXFileListModel::AppendRow(QXFileRow row)
{
    const int at = static_cast<int>(m_rows.size());
    // The new row's index equals the old row count; the begin and end calls tell views where it
    // went.
    beginInsertRows(QModelIndex(), at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
    return at;
}

void QXFileListModel::SetRowName(int row, const QString& name)
{
    // Out-of-range rows are ignored instead of indexing past the vector.
    if (row < 0 || row >= rowCount())
        return;
    m_rows[static_cast<size_t>(row)].name = name;
    emit dataChanged(index(row, ColName), index(row, ColName));
}

QXString QXFileListModel::PathOf(int row) const
{
    // RowAt does no range check, so `row` must be below rowCount().
    return QXPaneNames::Join(m_strFolder, FromQString(RowAt(row).name));
}

size_t QXFileListModel::MemoryBytes() const
{
    // Counts the vector's reserved slots, not only the used ones, plus an estimate for each
    // non-null string. A name with capacity 5 adds 16 + 6 * 2 = 28 bytes.
    size_t bytes = m_rows.capacity() * sizeof(QXFileRow);
    for (const QXFileRow& row : m_rows) {
        // A QString's block: a small header and its UTF-16 units.
        for (const QString* text : {&row.name, &row.ext, &row.modified}) {
            if (!text->isNull())
                bytes += 16 + static_cast<size_t>(text->capacity() + 1) * sizeof(QChar);
        }
    }
    return bytes;
}

int QXFileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int QXFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColCount;
}

QVariant QXFileListModel::data(const QModelIndex& index, int role) const
{
    // Only the row is checked against the count; other columns fall to the default cases.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const QXFileRow& row = RowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case ColName:
            return row.name;
        case ColExt:
            // Folders show "Dir" in the extension column and an empty size; sizes are formatted on
            // each request, not stored.
            return row.bFile ? row.ext : QStringLiteral("Dir");
        case ColSize:
            return row.bFile ? ToQString(CQXWinUtilFunc::FormatFileSize(row.size)) : QString();
        case ColModified:
            return row.modified;
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() != ColName)
            return QVariant();
        // Icons are looked up by name and extension only, cached per extension.
        return QXResMngr::GetInstance().GetFileIcon(FromQString(row.name), FromQString(row.ext), row.bFile);
    case Qt::TextAlignmentRole:
        switch (index.column()) {
        case ColExt:
            return QVariant::fromValue(Qt::AlignCenter);
        case ColSize:
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::ToolTipRole:
        // A tool tip that looks like HTML is shown as HTML: a name from the server such as
        // "<b>x</b>" or "<img src=...>" must show as the name it is.
        return index.column() == ColName ? QVariant(Qt::convertFromPlainText(row.name, Qt::WhiteSpacePre))
                                         : QVariant();
    default:
        return QVariant();
    }
}

QVariant QXFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        static const char* const headings[ColCount] = {"Name", "Ext", "Size", "Modified"};
        // Sections outside 0..3 get an empty variant instead of reading past the array.
        return section >= 0 && section < ColCount ? QVariant(QString::fromLatin1(headings[section])) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(section == ColSize ? (Qt::AlignRight | Qt::AlignVCenter)
                                   : section == ColExt ? Qt::Alignment(Qt::AlignCenter)
                                                       : (Qt::AlignLeft | Qt::AlignVCenter));
    return QVariant();
}

Qt::ItemFlags QXFileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only names are editable; other columns keep the base flags.
    if (index.isValid() && index.column() == ColName)
        f |= Qt::ItemIsEditable;
    return f;
}

bool QXFileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Without a hook, or for any role or column other than an edited name, false is returned and
    // the view keeps the old text.
    if (role != Qt::EditRole || !index.isValid() || index.column() != ColName || index.row() >= rowCount()
        || !m_renameHook)
        return false;
    // The hook renames the entry and updates the row itself (SetRowName) on success.
    return m_renameHook(index.row(), value.toString());
}
