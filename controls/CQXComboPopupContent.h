#pragma once

#include "common/QXString.h"

#include <QAbstractScrollArea>

#include <functional>
#include <vector>

// The rows of the selector's popup: one per group header and per item, in the order of
// the list document. Headers cannot be chosen. The row under the mouse, or moved to with
// the arrow keys, is marked; a click, Enter or Space on an item chooses it.
class CQXComboPopupContent : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Row {
        bool m_bHeader = false;
        QXString m_strDisp;
        QXString m_strGroup;
        int m_nIndex = -1; // position in its group; -1 for a header
        bool m_bSelected = false;
    };

    explicit CQXComboPopupContent(QWidget* parent);

    // Fills the rows from the list document; false (rows unchanged) when malformed.
    bool SetList(const QXString& json);
    // Called with (group, index) when an item is chosen.
    void SetChooseHandler(std::function<void(const QXString&, int)> handler);

    const std::vector<Row>& Rows() const { return m_arrRows; }
    int RowHeight() const;
    int ContentHeight() const { return RowHeight() * static_cast<int>(m_arrRows.size()); }
    // The marked row (mouse or keyboard), -1 for none.
    int HotRow() const { return m_nHot; }
    // Marks a row and scrolls it into view.
    void SetHotRow(int row);
    // The row's rectangle in viewport coordinates (scrolled).
    QRect RowRect(int row) const;
    int RowAt(const QPoint& viewportPos) const;
    void UpdateScrollBar();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int NextItem(int from, int step) const;
    void ChooseRow(int row);

    std::vector<Row> m_arrRows;
    int m_nHot = -1;
    std::function<void(const QXString&, int)> m_fnChoose;
};
