/*
 * Draws a folder path as a breadcrumb and turns clicks and keys into delegate calls. SetPath
 * splits the path into items. Relayout measures them, lets Layout::Fit pick the ones that fit
 * beside a "more" item, and stores their rectangles in m_placed, which painting, hit testing and
 * keyboard focus all read. For a name item, Press asks the delegate to open its folder. For an
 * arrow or "more", Press records the level in m_sPending and asks for its sub-folders. ShowSubDirs
 * opens the popup only for an answer that matches that level, and OnPopupClosed joins the chosen
 * row onto the listed level.
 */
#include "CDirCaption.h"

#include "CQXPopWndLst.h"
#include "IQXDirCaptionDelegate.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>

using Layout = QXDirCaptionLayout;

CDirCaption::CDirCaption(IQXDirCaptionDelegate* delegate, QWidget* parent) : QWidget(parent), m_pDelegate(delegate)
{
    setFixedHeight(kHeight);
    setMouseTracking(true);
    // With Qt::TabFocus, only tabbing gives the bar the keyboard focus; a click does not, so the
    // focus highlight appears only after tabbing in.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Folder path"));
    QXResMngr& res = QXResMngr::GetInstance();
    m_imgArrow = res.GetImage(u"DirLeft.png");
    m_imgArrowOpen = res.GetImage(u"DirDown.png");
    m_imgMore = res.GetImage(u"DirPreMore.png");
}

void CDirCaption::SetPath(const QXString& path)
{
    // Closing the popup and clearing the pending level first makes ShowSubDirs ignore a late
    // answer meant for the previous path.
    ClosePopup();
    m_sPending = QXString();
    m_sPath = path;
    m_items = Layout::Split(path);
    setAccessibleDescription(ToQString(path));
    // As plain text: a path from the server that looks like HTML would be shown as HTML.
    setToolTip(Qt::convertFromPlainText(ToQString(path), Qt::WhiteSpacePre));
    Relayout();
}

int CDirCaption::WidthOf(const Layout::Item& item) const
{
    // An arrow is as wide as its image, and never less than 8 pixels. A label is its text advance
    // plus 2 pixels.
    if (item.kind == Layout::Arrow)
        return std::max(8, int(m_imgArrow.deviceIndependentSize().width()));
    return fontMetrics().horizontalAdvance(ToQString(item.label)) + 2;
}

void CDirCaption::Relayout()
{
    std::vector<int> widths;
    widths.reserve(m_items.size());
    for (const auto& item : m_items)
        widths.push_back(WidthOf(item));
    const int moreWidth = std::max(8, int(m_imgMore.deviceIndependentSize().width())) + 2;
    int moreIndex = -1;
    // Fit gets the width left after the left margin. It fills m_visible and sets moreIndex, the
    // item whose path "more" opens, which is read only when m_bMore is set.
    m_visible = Layout::Fit(widths, moreWidth, std::max(0, width() - kMargin), moreIndex, m_bMore);
    m_sMorePath = m_bMore ? m_items[size_t(moreIndex)].path : QXString();
    // Left to right: "more", then the fitted items from the shallowest.
    m_placed.clear();
    int x = kMargin;
    if (m_bMore) {
        m_placed.push_back({-1, QRect(x, 0, moreWidth, height())});
        // Every placed item is followed by a 4-pixel gap. For example, a 10-pixel "more" image
        // gives moreWidth 12, so "more" spans x 2 to 13 and the next item starts at x 18.
        x += moreWidth + 4;
    }
    // m_visible is walked backwards so that the items are placed shallowest first, matching the
    // left-to-right order.
    for (auto it = m_visible.rbegin(); it != m_visible.rend(); ++it) {
        m_placed.push_back({*it, QRect(x, 0, widths[size_t(*it)], height())});
        x += widths[size_t(*it)] + 4;
    }
    update();
}

QRect CDirCaption::ItemRect(int index) const
{
    for (const Placed& p : m_placed)
        if (p.index == index)
            return p.rect;
    return QRect();
}

bool CDirCaption::IsPopupOpen() const
{
    return m_pPopup && m_pPopup->isVisible();
}

int CDirCaption::HitTest(const QPoint& pos) const
{
    for (const Placed& p : m_placed)
        if (p.rect.contains(pos))
            return p.index;
    return -2;
}

void CDirCaption::Press(int index)
{
    // Valid indices run from -1 ("more") to the last item; any other index, including -2 for a
    // miss, does nothing.
    if (index < -1 || index >= int(m_items.size()))
        return;
    const bool isMore = index == -1;
    const QXString path = isMore ? m_sMorePath : m_items[size_t(index)].path;
    CQXLogMng::GetInstance().LogDebug(u"Click[%s][%s]", path, isMore ? QXString(u"more") : m_items[size_t(index)].label);
    // A name item navigates at once and closes any popup; arrows and "more" go on to request
    // sub-folders.
    if (!isMore && m_items[size_t(index)].kind == Layout::Name) {
        ClosePopup();
        if (m_pDelegate)
            m_pDelegate->onSelectDirectory(path, 0);
        return;
    }
    if (IsPopupOpen() && m_nOpenItem == index) {
        ClosePopup(); // the same arrow again closes its list
        return;
    }
    ClosePopup();
    // The arrow is marked open and its level pending before the delegate is asked. An answer
    // delivered synchronously inside onRequestSubDirs therefore already finds m_sPending set.
    m_nOpenItem = index;
    m_sPending = path;
    update();
    if (m_pDelegate)
        m_pDelegate->onRequestSubDirs(path);
}

void CDirCaption::ShowSubDirs(const QXString& path, const std::vector<QXString>& names)
{
    // A stale answer is dropped: one for a different level, or any answer after SetPath or an
    // earlier answer cleared m_sPending.
    if (m_sPending.IsEmpty() || path != m_sPending)
        return;
    m_sPending = QXString();
    if (names.empty()) {
        // An empty answer opens no popup and returns the arrow to its closed image.
        m_nOpenItem = -2;
        update();
        return;
    }
    m_subDirs = names;
    m_sPopupPath = path;
    QStringList list;
    int widest = 0;
    for (const QXString& name : names) {
        list << ToQString(name);
        widest = std::max(widest, fontMetrics().horizontalAdvance(list.back()));
    }
    if (!m_pPopup)
        m_pPopup = new CQXPopWndLst(this);
    const QRect item = ItemRect(m_nOpenItem);
    CQXLogMng::GetInstance().LogDebug(u"doShowSubDirLst [%s]", u"true");
    // The popup opens below the arrow's left edge and is as wide as the widest name plus 22
    // pixels; its callback passes the row to OnPopupClosed.
    m_pPopup->Show(list, mapToGlobal(QPoint(item.left(), height())), widest + 6 + 16,
                   [this](int row) { OnPopupClosed(row); });
    update();
}

void CDirCaption::OnPopupClosed(int row)
{
    m_nOpenItem = -2;
    update();
    // A row outside m_subDirs selects nothing. After ClosePopup has emptied the list, every row
    // counts as outside.
    if (row < 0 || row >= int(m_subDirs.size())) {
        CQXLogMng::GetInstance().LogDebug(u"PopupReturn No Select!![%d]", row);
        return;
    }
    const QXString name = m_subDirs[size_t(row)];
    CQXLogMng::GetInstance().LogDebug(u"PopupReturn Change Directory[%d][%s]", row, name);
    if (m_pDelegate)
        m_pDelegate->onSelectDirectory(Layout::Join(m_sPopupPath, name), 0);
}

void CDirCaption::ClosePopup()
{
    if (IsPopupOpen()) {
        m_subDirs.clear(); // a close by navigation chooses nothing
        m_pPopup->hide();
    }
    // This is reset even when no popup is visible, so an arrow still waiting for its answer goes
    // back to its closed image.
    m_nOpenItem = -2;
}

void CDirCaption::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Relayout();
}

void CDirCaption::paintEvent(QPaintEvent*)
{
    QXResMngr& res = QXResMngr::GetInstance();
    QPainter painter(this);
    painter.fillRect(rect(), res.GetQColor(0));
    for (const Placed& p : m_placed) {
        // An item is highlighted when hovered, held down, or when it is the keyboard focus item
        // while the bar has the focus.
        const bool hot = p.index == m_nHover || p.index == m_nPressed || (hasFocus() && p.index == m_nFocusItem);
        if (hot)
            painter.fillRect(p.rect, res.GetQColor(2));
        const QImage* image = nullptr;
        if (p.index == -1)
            image = &m_imgMore;
        else if (m_items[size_t(p.index)].kind == Layout::Arrow)
            image = p.index == m_nOpenItem ? &m_imgArrowOpen : &m_imgArrow;
        if (image) {
            const QSizeF size = image->deviceIndependentSize();
            const QPointF at(p.rect.left() + (p.rect.width() - size.width()) / 2, (height() - size.height()) / 2);
            painter.drawImage(at, *image);
            continue;
        }
        painter.setPen(res.GetQColor(1));
        painter.drawText(p.rect, Qt::AlignCenter | Qt::TextSingleLine, ToQString(m_items[size_t(p.index)].label));
    }
}

void CDirCaption::mouseMoveEvent(QMouseEvent* event)
{
    const int hit = HitTest(event->position().toPoint());
    if (hit != m_nHover) {
        m_nHover = hit;
        update();
    }
}

void CDirCaption::leaveEvent(QEvent*)
{
    m_nHover = -2;
    m_nPressed = -2;
    update();
}

void CDirCaption::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_nPressed = HitTest(event->position().toPoint());
        update();
    }
}

void CDirCaption::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int hit = HitTest(event->position().toPoint());
    const int pressed = m_nPressed;
    m_nPressed = -2;
    update();
    // A click counts only when press and release land on the same item, so dragging off an item
    // cancels it.
    if (hit != -2 && hit == pressed)
        Press(hit);
}

void CDirCaption::keyPressEvent(QKeyEvent* event)
{
    if (m_placed.empty())
        return QWidget::keyPressEvent(event);
    auto at = std::find_if(m_placed.begin(), m_placed.end(), [this](const Placed& p) { return p.index == m_nFocusItem; });
    // If there is no focus item yet, or the focus item was not placed by the last relayout, keys
    // start from the last placed, rightmost item.
    int pos = at == m_placed.end() ? int(m_placed.size()) - 1 : int(at - m_placed.begin());
    switch (event->key()) {
    case Qt::Key_Left:
        // Left and Right stop at the ends instead of wrapping around.
        pos = std::max(0, pos - 1);
        break;
    case Qt::Key_Right:
        pos = std::min(int(m_placed.size()) - 1, pos + 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
        // Enter, Space and Down press the focused item; for an arrow this opens its sub-folder
        // list.
        m_nFocusItem = m_placed[size_t(pos)].index;
        Press(m_nFocusItem);
        return;
    default:
        return QWidget::keyPressEvent(event);
    }
    m_nFocusItem = m_placed[size_t(pos)].index;
    update();
}
