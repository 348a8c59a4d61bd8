/*
 * Gives the line editor opened for a rename a one-pixel border, using colour 5 of the colour table
 * darkened by a factor of 1.7, and leaves any other editor type unchanged.
 */
#include "QXNameEditorDelegate.h"

#include "controls/QXResMngr.h"

#include <QLineEdit>

QWidget* QXNameEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        const QColor border = QXResMngr::GetInstance().GetQColor(5).darker(170);
        line->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; padding: 0 2px; }").arg(border.name()));
    }
    return editor;
}
