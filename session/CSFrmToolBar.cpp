/*
 * Paints the session window's top strip, with background and text colours from the resource
 * manager. The state text is drawn right-aligned, and the fixed line fills the room left of it,
 * elided when it does not fit. SetStateText also copies the state into the accessible description,
 * or the fixed line when the state is empty.
 */
#include "CSFrmToolBar.h"

#include "controls/QXResMngr.h"

#include <QPainter>

namespace {
const QString kLine = QStringLiteral("Line advertisement support is planned.");
}

CSFrmToolBar::CSFrmToolBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
    setAccessibleName(QStringLiteral("Connection"));
    setAccessibleDescription(kLine);
}

void CSFrmToolBar::SetStateText(const QString& text)
{
    m_sState = text;
    setAccessibleDescription(text.isEmpty() ? kLine : text);
    update();
}

void CSFrmToolBar::paintEvent(QPaintEvent*)
{
    QXResMngr& res = QXResMngr::GetInstance();
    QPainter painter(this);
    painter.fillRect(rect(), res.GetQColor(6));
    painter.setPen(res.GetQColor(10));
    QRect text = rect().adjusted(4, 0, -6, 0);
    // The state keeps its place at the right; the fixed line gives way to it.
    if (!m_sState.isEmpty()) {
        painter.drawText(text, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, m_sState);
        // The line's right edge moves left by the state's width plus a 12-pixel gap; std::max
        // below keeps a negative width from reaching elidedText.
        text.setRight(text.right() - fontMetrics().horizontalAdvance(m_sState) - 12);
    }
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(kLine, Qt::ElideRight, std::max(0, text.width())));
}
