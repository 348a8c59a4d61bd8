#pragma once

#include "QXDirCaptionLayout.h"

#include <QImage>
#include <QWidget>

#include <vector>

class CQXPopWndLst;
class IQXDirCaptionDelegate;

// The 22-pixel breadcrumb between a pane's tool bar and its list: one clickable item a
// folder level, arrows between them that drop down the level's sub-folders, and a "more"
// item at the left for the levels that do not fit. Keyboard: Tab reaches it, Left/Right
// move between items, Enter or Space presses one.
class CDirCaption : public QWidget {
    Q_OBJECT
public:
    enum { kHeight = 22, kMargin = 2 };

    explicit CDirCaption(IQXDirCaptionDelegate* delegate, QWidget* parent = nullptr);

    // Rebuilds the items; an open popup closes.
    void SetPath(const QXString& path);
    const QXString& Path() const { return m_sPath; }
    // The sub-folders of `path`, answering the last request; taken only when `path` is the
    // level whose arrow asked and the popup was not closed since.
    void ShowSubDirs(const QXString& path, const std::vector<QXString>& names);

    // Layout facts for tests and assistive tools.
    const std::vector<QXDirCaptionLayout::Item>& Items() const { return m_items; }
    const std::vector<int>& Visible() const { return m_visible; }
    bool MoreShown() const { return m_bMore; }
    const QXString& MorePath() const { return m_sMorePath; }
    // Where the visible item (index into Items(), or -1 for "more") was drawn.
    QRect ItemRect(int index) const;
    CQXPopWndLst* Popup() const { return m_pPopup; }
    bool IsPopupOpen() const;
    // The level whose arrow waits for its sub-folders (empty for none).
    const QXString& PendingPath() const { return m_sPending; }
    // What a click on the item (index into Items(), -1 for "more") does.
    void Press(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Placed {
        int index; // into m_items, -1 for "more"
        QRect rect;
    };
    int WidthOf(const QXDirCaptionLayout::Item& item) const;
    void Relayout();
    int HitTest(const QPoint& pos) const;
    void ClosePopup();
    void OnPopupClosed(int row);

    IQXDirCaptionDelegate* m_pDelegate;
    QXString m_sPath;
    std::vector<QXDirCaptionLayout::Item> m_items;
    std::vector<int> m_visible;
    std::vector<Placed> m_placed;
    bool m_bMore = false;
    QXString m_sMorePath;
    QImage m_imgArrow, m_imgArrowOpen, m_imgMore;
    CQXPopWndLst* m_pPopup = nullptr;
    QXString m_sPending;      // asked for sub-folders, not answered yet
    QXString m_sPopupPath;    // the level the open popup lists
    std::vector<QXString> m_subDirs;
    int m_nOpenItem = -2;     // the arrow whose popup is open (-1 "more", -2 none)
    int m_nHover = -2;
    int m_nPressed = -2;
    int m_nFocusItem = -2;
};
