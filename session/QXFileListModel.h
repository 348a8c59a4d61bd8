#pragma once

#include "QXFileRow.h"
#include "common/QXString.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

// The rows of one listed folder for a QTableView: four columns "Name", "Ext", "Size",
// "Modified". A listing replaces all rows with one reset; data() costs the same for every
// row. Names of column 0 can be edited: the edit is handed to the rename hook, and the
// row changes only when the hook reports success.
class QXFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName = 0, ColExt, ColSize, ColModified, ColCount };
    // Gets the row index and the typed name; true when the entry was renamed.
    using RenameHook = std::function<bool(int row, const QString& typed)>;

    explicit QXFileListModel(QObject* parent = nullptr);

    // Replaces every row: the folder the rows belong to and the rows, folders first.
    void SetListing(const QXString& folder, std::vector<QXFileRow> rows);
    // Adds one row at the end (a folder just made).
    int AppendRow(QXFileRow row);
    void SetRowName(int row, const QString& name);
    void SetRenameHook(RenameHook hook) { m_renameHook = std::move(hook); }

    const QXString& Folder() const { return m_strFolder; }
    const std::vector<QXFileRow>& Rows() const { return m_rows; }
    const QXFileRow& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
    // The full path of a row: the folder joined with its exact name.
    QXString PathOf(int row) const;
    // Approximate bytes held by the rows (the benchmark prints it).
    size_t MemoryBytes() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

private:
    QXString m_strFolder;
    std::vector<QXFileRow> m_rows;
    RenameHook m_renameHook;
};
