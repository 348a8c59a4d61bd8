/*
 * Turns the list document into a flat vector of header and item rows, paints the visible ones into
 * the scroll area's viewport, and tracks one marked row that both the mouse and the keys move.
 * Every row is RowHeight() tall, and row i starts at i × RowHeight() in content coordinates,
 * shifted up by the scroll bar value. RowRect, RowAt, SetHotRow and paintEvent therefore all
 * depend on that same height and scroll value. SetList resets the mark to the selected row.
 * Choosing an item calls the handler with the item's group name and its position within that
 * group.
 */
#include "controls/CQXComboPopupContent.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <rapidjson/document.h>

namespace {

QXString jsonString(const rapidjson::Value& v)
{
    return QXString::FromUtf8(std::string_view(v.GetString(), v.GetStringLength()));
}

// A non-object value (an array element of another type) fails this check instead of asserting in
// HasMember.
bool isString(const rapidjson::Value& obj, const char* name)
{
    return obj.IsObject() && obj.HasMember(name) && obj[name].IsString();
}

} // namespace

CQXComboPopupContent::CQXComboPopupContent(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("comboPopupContent"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Scrolling changes which rows are drawn, so every scroll value change repaints the viewport.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

bool CQXComboPopupContent::SetList(const QXString& json)
{
    rapidjson::Document doc;
    const std::string text = json.ToUtf8();
    doc.Parse(text.c_str(), text.size());
    // Rows are built in a local vector and any malformed group or item returns before m_arrRows is
    // replaced, so a bad document leaves the old list and mark intact.
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("list") || !doc["list"].IsArray())
        return false;
    std::vector<Row> rows;
    for (const auto& group : doc["list"].GetArray()) {
        if (!isString(group, "value") || !isString(group, "disp") || !group.HasMember("list") || !group["list"].IsArray())
            return false;
        const QXString name = jsonString(group["value"]);
        // Items without a group are listed without a header.
        if (!name.IsEmpty())
            rows.push_back(Row{true, jsonString(group["disp"]), name, -1, false});
        int index = 0;
        for (const auto& item : group["list"].GetArray()) {
            if (!isString(item, "disp"))
                return false;
            // An item counts as selected only for an integer 1; a missing key, another type or any
            // other number leaves it unselected.
            const bool selected = item.HasMember("select") && item["select"].IsInt() && item["select"].GetInt() == 1;
            // The index counts items of this group only, headers excluded, and is what the handler
            // receives for this row.
            rows.push_back(Row{false, jsonString(item["disp"]), name, index++, selected});
        }
    }
    m_arrRows = std::move(rows);
    m_nHot = -1;
    // If several rows carry the selected flag, the last one becomes the mark; with none, nothing
    // is marked.
    for (size_t i = 0; i < m_arrRows.size(); ++i) {
        if (m_arrRows[i].m_bSelected)
            m_nHot = static_cast<int>(i);
    }
    UpdateScrollBar();
    viewport()->update();
    return true;
}

void CQXComboPopupContent::SetChooseHandler(std::function<void(const QXString&, int)> handler)
{
    m_fnChoose = std::move(handler);
}

int CQXComboPopupContent::RowHeight() const
{
    // Rows are at least 22 pixels, otherwise the font height plus 8.
    return std::max(22, fontMetrics().height() + 8);
}

QRect CQXComboPopupContent::RowRect(int row) const
{
    const int h = RowHeight();
    return QRect(0, row * h - verticalScrollBar()->value(), viewport()->width(), h);
}

int CQXComboPopupContent::RowAt(const QPoint& viewportPos) const
{
    // Points left of, right of or above the viewport map to no row.
    if (viewportPos.y() < 0 || viewportPos.x() < 0 || viewportPos.x() >= viewport()->width())
        return -1;
    // For example, with 22-pixel rows scrolled by 44, y = 10 gives (10 + 44) / 22 = row 2; rows
    // past the end give -1.
    const int row = (viewportPos.y() + verticalScrollBar()->value()) / RowHeight();
    return row < static_cast<int>(m_arrRows.size()) ? row : -1;
}

void CQXComboPopupContent::UpdateScrollBar()
{
    const int page = viewport()->height();
    verticalScrollBar()->setRange(0, std::max(0, ContentHeight() - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(RowHeight());
}

void CQXComboPopupContent::SetHotRow(int row)
{
    // Out-of-range rows are ignored; -1 clears the mark without scrolling.
    if (row < -1 || row >= static_cast<int>(m_arrRows.size()))
        return;
    m_nHot = row;
    if (row >= 0) {
        const int h = RowHeight();
        QScrollBar* bar = verticalScrollBar();
        const int top = row * h;
        // A header above the first item of a group scrolls into view with it.
        const int want = (row > 0 && m_arrRows[static_cast<size_t>(row - 1)].m_bHeader) ? top - h : top;
        // Scrolling is minimal: up to `want` when the row (or its header) is above the view, or
        // down just far enough that the row's bottom meets the viewport's bottom; a visible row
        // leaves the scroll value alone.
        if (want < bar->value())
            bar->setValue(want);
        else if (top + h > bar->value() + viewport()->height())
            bar->setValue(top + h - viewport()->height());
    }
    viewport()->update();
}

void CQXComboPopupContent::paintEvent(QPaintEvent*)
{
    const QXResMngr& res = QXResMngr::GetInstance();
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), res.GetQColor(70));
    const QFont plain = font();
    QFont bold = plain;
    bold.setWeight(QFont::Bold);
    const int h = RowHeight();
    // Painting starts at the first row touching the top of the view and stops at the first row
    // that starts below it.
    const int first = verticalScrollBar()->value() / h;
    auto& log = CQXLogMng::GetInstance();
    for (int i = first; i < static_cast<int>(m_arrRows.size()); ++i) {
        const QRect rc = RowRect(i);
        if (rc.top() >= viewport()->height())
            break;
        const Row& row = m_arrRows[static_cast<size_t>(i)];
        log.LogDebug(u"Paint[%d][%s][select=%s]", i, row.m_strDisp, row.m_bSelected ? u"true" : u"false");
        QColor text;
        if (row.m_bHeader) {
            p.fillRect(rc, res.GetQColor(71));
            text = res.GetQColor(72);
        } else if (row.m_bSelected) {
            p.fillRect(rc, res.GetQColor(76));
            text = res.GetQColor(77);
        } else {
            text = res.GetQColor(73);
        }
        // A marked selected item keeps its selected fill and gets only an outline; a marked plain
        // item gets the marked fill and text colour.
        if (i == m_nHot && !row.m_bHeader) {
            if (row.m_bSelected) {
                p.setPen(res.GetQColor(75));
                p.drawRect(rc.adjusted(0, 0, -1, -1));
            } else {
                p.fillRect(rc, res.GetQColor(74));
                text = res.GetQColor(75);
            }
        }
        p.setFont(row.m_bHeader ? bold : plain);
        p.setPen(text);
        // Headers are indented 4 pixels, items 10, with 2 on the right; labels longer than that
        // are elided.
        const QRect textRect = rc.adjusted(row.m_bHeader ? 4 : 10, 0, -2, 0);
        const QString label = p.fontMetrics().elidedText(ToQString(row.m_strDisp), Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
        if (row.m_bHeader) {
            p.setPen(res.GetQColor(78));
            p.drawLine(rc.bottomLeft(), rc.bottomRight());
        }
    }
}

void CQXComboPopupContent::mouseMoveEvent(QMouseEvent* event)
{
    const int row = RowAt(event->position().toPoint());
    // Headers never become marked, so moving over one clears the mark; repainting happens only
    // when the mark changes.
    const int hot = (row >= 0 && !m_arrRows[static_cast<size_t>(row)].m_bHeader) ? row : -1;
    if (hot != m_nHot) {
        m_nHot = hot;
        const QRect rc = hot >= 0 ? RowRect(hot) : QRect();
        CQXLogMng::GetInstance().LogDebug(u"MouseMove[%d] rcDisp[%d,%d,%d,%d]", hot, rc.left(), rc.top(),
                                          rc.left() + rc.width(), rc.top() + rc.height());
        viewport()->update();
    }
}

void CQXComboPopupContent::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int row = RowAt(event->position().toPoint());
    // The choice happens on release of the left button, and only over an item row.
    if (row >= 0 && !m_arrRows[static_cast<size_t>(row)].m_bHeader)
        ChooseRow(row);
}

void CQXComboPopupContent::keyPressEvent(QKeyEvent* event)
{
    // At least one row per page, even in a viewport shorter than a row.
    const int rowsPerPage = std::max(1, viewport()->height() / RowHeight());
    const int last = static_cast<int>(m_arrRows.size());
    switch (event->key()) {
    case Qt::Key_Down:
        SetHotRow(NextItem(m_nHot, 1));
        break;
    case Qt::Key_Up:
        // With no mark, Up starts past the last row and lands on the last item.
        SetHotRow(NextItem(m_nHot < 0 ? last : m_nHot, -1));
        break;
    case Qt::Key_PageDown:
        // The search starts rowsPerPage - 1 rows below the mark, capped at the last row; with the
        // mark at 3 and 10 rows per page this is NextItem(12, 1), normally row 13.
        SetHotRow(NextItem(std::min(last - 1, std::max(m_nHot, 0) + rowsPerPage - 1), 1));
        break;
    case Qt::Key_PageUp:
        // Mirrors PageDown: with the mark at 13 and 10 rows per page this is NextItem(4, -1),
        // normally row 3.
        SetHotRow(NextItem(std::max(0, (m_nHot < 0 ? last : m_nHot) - rowsPerPage + 1), -1));
        break;
    case Qt::Key_Home:
        SetHotRow(NextItem(-1, 1));
        break;
    case Qt::Key_End:
        SetHotRow(NextItem(last, -1));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_nHot >= 0 && !m_arrRows[static_cast<size_t>(m_nHot)].m_bHeader)
            ChooseRow(m_nHot);
        break;
    case Qt::Key_Escape:
        // window() is the popup, so it closes; being a plain hide, its hideEvent reports kClosed
        // to the delegate.
        window()->close();
        break;
    default:
        // Other keys go to the scroll area, unaccepted.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CQXComboPopupContent::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new viewport height changes the page step and the scroll range.
    UpdateScrollBar();
}

// The nearest item (not a header) from `from` in direction `step`; `from` itself when
// there is none, so the mark stays at the ends of the list.
int CQXComboPopupContent::NextItem(int from, int step) const
{
    const int count = static_cast<int>(m_arrRows.size());
    // From -1 with step 1 the scan starts at row 0, and from the row count with step -1 it starts
    // at the last row, which is how Home and End reach the ends.
    for (int i = from + step; i >= 0 && i < count; i += step) {
        if (!m_arrRows[static_cast<size_t>(i)].m_bHeader)
            return i;
    }
    if (from >= 0 && from < count && !m_arrRows[static_cast<size_t>(from)].m_bHeader)
        return from;
    // When neither a further item nor `from` qualifies, the current mark stays.
    return m_nHot;
}

void CQXComboPopupContent::ChooseRow(int row)
{
    const Row& r = m_arrRows[static_cast<size_t>(row)];
    CQXLogMng::GetInstance().LogDebug(u"Click[%d][%s]", row, r.m_strDisp);
    // Without a handler, a choice does nothing beyond the log line.
    if (m_fnChoose)
        m_fnChoose(r.m_strGroup, r.m_nIndex);
}
