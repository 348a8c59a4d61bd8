#pragma once

#include <QSplitter>

// The body's splitter: two columns with a flat 5-pixel bar; the left column keeps its
// width when the window is resized and may be dragged to 0.
class CFlatSplitterWnd : public QSplitter {
    Q_OBJECT
public:
    explicit CFlatSplitterWnd(QWidget* parent = nullptr);

    // The left column's width, once laid out; -1 before the splitter was ever shown.
    int ColumnWidth() const;
    void SetColumnWidth(int width);
};
