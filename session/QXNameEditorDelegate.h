#pragma once

#include <QStyledItemDelegate>

// Draws the file list's cells as Qt does, and gives the rename editor a visible border so
// an edit in progress stands out from a selected row.
class QXNameEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
