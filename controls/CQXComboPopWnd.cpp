/*
 * Runs the selector's drop-down window: a Qt::Popup holding the row list inside a one-pixel
 * margin, placed under or above its owner, which turns a chosen row into a JSON answer for the
 * delegate. The content reports a choice through the handler set in the constructor, and Choose
 * hides the window quietly before answering, so the delegate hears only the choice. Any other
 * hide, such as Escape or a click outside, reaches hideEvent and reports kClosed. m_bQuiet is true
 * only while HidePopup runs, which is how the two cases are told apart.
 */
#include "controls/CQXComboPopWnd.h"

#include "common/CQXLogMng.h"
#include "controls/CQXComboPopupContent.h"
#include "controls/IQXComboPopupWndDelegate.h"
#include "controls/QXResMngr.h"

#include <QScreen>
#include <QVBoxLayout>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

CQXComboPopWnd::CQXComboPopWnd(QWidget* owner, IQXComboPopupWndDelegate* delegate)
    : QWidget(owner, Qt::Popup), m_pDelegate(delegate), m_pContent(new CQXComboPopupContent(this))
{
    setObjectName(QStringLiteral("QXComboPopupWindowList"));
    // A click on the box that closes the list must not open it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QXResMngr::GetInstance().GetQColor(78));
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_pContent);
    // Focus given to the popup goes to the list, so arrow keys, Enter and Escape reach its
    // keyPressEvent.
    setFocusProxy(m_pContent);
    m_pContent->SetChooseHandler([this](const QXString& group, int index) { Choose(group, index); });
}

CQXComboPopWnd::~CQXComboPopWnd()
{
    // Going with the box: nobody is left to tell.
    m_pDelegate = nullptr;
}

bool CQXComboPopWnd::SetList(const QXString& json)
{
    return m_pContent->SetList(json);
}

void CQXComboPopWnd::ShowUnder(QWidget* owner)
{
    const int rowHeight = m_pContent->RowHeight();
    // The content height is clamped to between one row and kMaxVisibleRows rows, plus 2 for the
    // top and bottom margins; with 22-pixel rows, 20 rows give clamp(440, 22, 330) + 2 = 332, and
    // an empty list gives 24.
    const int wanted = std::clamp(m_pContent->ContentHeight(), rowHeight, rowHeight * kMaxVisibleRows) + 2;
    const QPoint below = owner->mapToGlobal(QPoint(0, owner->height()));
    const QPoint above = owner->mapToGlobal(QPoint(0, 0));
    QRect rc(below, QSize(owner->width(), wanted));
    if (const QScreen* screen = owner->screen()) {
        const QRect avail = screen->availableGeometry();
        // avail.bottom() + 1 is the first pixel row past the screen, so this is the exact number
        // of rows free below the owner.
        const int roomBelow = avail.bottom() + 1 - below.y();
        const int roomAbove = above.y() - avail.top();
        // The popup flips above only when it does not fit below and there is more room above; it
        // then ends at the owner's top edge and is cut to the room above.
        if (wanted > roomBelow && roomAbove > roomBelow)
            rc = QRect(QPoint(below.x(), above.y() - std::min(wanted, roomAbove)), QSize(owner->width(), std::min(wanted, roomAbove)));
        else
            rc.setHeight(std::max(std::min(wanted, roomBelow), rowHeight + 2));
        // This keeps the popup inside the screen horizontally; when it is wider than the screen,
        // the upper bound falls back to avail.left().
        rc.moveLeft(std::clamp(rc.left(), avail.left(), std::max(avail.left(), avail.right() + 1 - rc.width())));
    }
    CQXLogMng::GetInstance().LogDebug(u"rcDisp[%d, %d, %d, %d]", rc.left(), rc.top(), rc.left() + rc.width(),
                                      rc.top() + rc.height());
    setGeometry(rc);
    show();
    // The viewport has its final size only after show, so the scroll range is set here, and
    // SetHotRow scrolls the marked (selected) row into view.
    m_pContent->UpdateScrollBar();
    m_pContent->SetHotRow(m_pContent->HotRow());
    m_pContent->setFocus(Qt::PopupFocusReason);
}

void CQXComboPopWnd::HidePopup()
{
    // While this is true, hideEvent stays silent; it is reset right after so that later hides
    // report again.
    m_bQuiet = true;
    hide();
    m_bQuiet = false;
}

void CQXComboPopWnd::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!m_bQuiet && m_pDelegate)
        m_pDelegate->PopupReturn(IQXComboPopupWndDelegate::kClosed, QXString());
}

void CQXComboPopWnd::Choose(const QXString& group, int index)
{
    // This hides first, quietly, so no kClosed reaches the delegate ahead of the choice.
    HidePopup();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    const std::string name = group.ToUtf8();
    w.StartObject();
    w.Key("selgrp");
    w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.Key("selidx");
    w.Int(index);
    w.EndObject();
    // The delegate pointer is null only after destruction; otherwise the answer is {"selgrp":...,
    // "selidx":...}.
    if (m_pDelegate)
        m_pDelegate->PopupReturn(IQXComboPopupWndDelegate::kChosen,
                                 QXString::FromUtf8(std::string_view(buffer.GetString(), buffer.GetSize())));
}
