#include "CFlatSplitterWnd.h"

CFlatSplitterWnd::CFlatSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(5);
    setChildrenCollapsible(true);
    setOpaqueResize(true);
}

int CFlatSplitterWnd::ColumnWidth() const
{
    // A splitter that was never shown reports 0 for every column: not a width to keep.
    if (!isVisible() || count() < 2)
        return -1;
    return sizes().value(0, -1);
}

void CFlatSplitterWnd::SetColumnWidth(int width)
{
    if (count() < 2)
        return;
    const int total = std::max(this->width() - handleWidth(), width + 1);
    setSizes({std::max(0, width), std::max(1, total - std::max(0, width))});
}
